#include "platform/self_exe.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include <windows.h>

#include "platform/windows_rules.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {
namespace {
std::atomic<void (*)()> g_before_restart{nullptr};
}

void set_before_restart(void (*hook)()) { g_before_restart = hook; }

std::vector<std::string> own_arguments(int, char**) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; argv && i < argc; ++i) args.push_back(win::utf8(argv[i]));
    if (argv) ::LocalFree(argv);
    return args;
}

Result<std::filesystem::path> self_exe() {
    // Long paths: grow the buffer until the whole name fits.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return win::last_error().context("finding the running program");
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() >= 32768) return Error("the running program's path is too long");
        buf.resize(buf.size() * 2);
    }
}

// A Windows installation is updated by its own installer: always allowed.
bool self_update_allowed(const std::filesystem::path&) { return true; }

Error restart_self(const std::filesystem::path& exe) {
    // Windows cannot replace a running process: the new program is started
    // with this one's arguments and standard handles, and this one ends.
    auto line = win::wide(windows_command_line(win::utf8(exe.native()), own_arguments(0, nullptr)));
    if (auto hook = g_before_restart.load()) hook();
    std::fflush(stdout);
    std::fflush(stderr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return win::last_error().context("starting " + win::utf8(exe.native()));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    ::ExitProcess(0);
}

} // namespace pb::platform
