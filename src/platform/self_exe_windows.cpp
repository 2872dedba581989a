/*
 * Finds the running program, reads its arguments from the wide command line and hands over to the
 * update installer. start_update_installer builds a setup::Request from this process's id, folder,
 * file name and arguments, and turns it into the installer's command line. It then runs the
 * before-restart hook, flushes standard output and error, starts the installer and ends this
 * process with exit code 0, which lets the installer's /wait go on.
 */
#include "platform/self_exe.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include <windows.h>

#include "platform/handover.hpp"
#include "platform/setup_contract.hpp"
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
    // Index 0 is the program's own name and is skipped; when the command line cannot be split, the
    // list is empty.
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
        // A name that fills the whole buffer may have been cut short, so only a smaller count is
        // taken as complete.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        // Doubling from 260 gives 520, 1040 and so on up to 33280 characters; a name still cut at
        // that size is given up.
        if (buf.size() >= 32768) return Error("the running program's path is too long");
        buf.resize(buf.size() * 2);
    }
}

// A Windows installation is updated by its own installer: always allowed.
bool self_update_allowed(const std::filesystem::path&) { return true; }

Error start_update_installer(const std::filesystem::path& setup_exe, const std::filesystem::path& exe) {
    setup::Request request;
    request.wait_pid = static_cast<int64_t>(::GetCurrentProcessId());
    request.dir = exe.parent_path();
    request.restart_program = win::utf8(exe.filename().native());
    if (!setup::is_installed_program(request.restart_program))
        return Error("the installer updates pebblehorn.exe, not " + request.restart_program);
    request.restart_args = own_arguments(0, nullptr);
    const std::string line = setup::command_line(setup_exe, request);
    if (auto hook = g_before_restart.load()) hook();
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto started = start_inheriting(setup_exe, line); !started) return started.error();
    ::ExitProcess(0);
}

} // namespace pb::platform
