#include "platform/handover.hpp"

#include <windows.h>

#include "platform/windows_util.hpp"

namespace pb::platform {

Status start_inheriting(const std::filesystem::path& program, const std::string& command_line) {
    auto line = win::wide(command_line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Named explicitly: a program of the other subsystem (the installer is a
    // window program) would otherwise not get them.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return win::last_error().context("starting " + win::utf8(program.native()));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

} // namespace pb::platform
