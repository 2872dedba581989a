#include "platform/handover.hpp"

#include <windows.h>

#include "platform/windows_rules.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {

Status start_inheriting(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto line = win::wide(windows_command_line(win::utf8(program.native()), args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return win::last_error().context("starting " + win::utf8(program.native()));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

Result<bool> wait_for_end(int64_t pid, std::chrono::milliseconds bound) {
    auto what = [&] { return "waiting for process " + std::to_string(pid) + " to end"; };
    auto process = win::own(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) {
        DWORD code = ::GetLastError();
        if (code == ERROR_INVALID_PARAMETER) return true; // no such process
        return win::error(code).context(what());
    }
    // The process meant was running when this one started: one started later
    // got its id once it had ended.
    FILETIME created{}, mine{}, unused{};
    if (::GetProcessTimes(win::raw(process), &created, &unused, &unused, &unused) &&
        ::GetProcessTimes(::GetCurrentProcess(), &mine, &unused, &unused, &unused) && ::CompareFileTime(&created, &mine) > 0)
        return true;
    switch (::WaitForSingleObject(win::raw(process), static_cast<DWORD>(bound.count()))) {
    case WAIT_OBJECT_0: return true;
    case WAIT_TIMEOUT: return false;
    default: return win::last_error().context(what());
    }
}

} // namespace pb::platform
