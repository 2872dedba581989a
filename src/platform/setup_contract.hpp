#pragma once
// The Windows package is Pebblehorn's installer (packaging/windows/installer.nsi).
// This is the one statement of how the self-update starts it; the installer's
// own comment lists all its modes.
//
//   <setup>.exe /passive /wait <pid> [/bound <seconds>] /dir <folder>
//               /restart <program> [<argument>...]
//
//   /passive  a progress window and no questions.
//   /wait     the process being updated: nothing is replaced before it has
//             ended (one that is not running has ended). One still running
//             after the bound (kWaitBound unless /bound says) fails the
//             install, which then changes nothing.
//   /dir      the folder that holds the program; it must exist.
//   /restart  once installed, start <program> from that folder again, with
//             the rest of the command line as its arguments and the
//             installer's standard handles and working folder. <program> is
//             one of kPrograms.
//
// The installer's exit code is one of SetupExit; each step and each failure
// is also one line on its standard error ("Pebblehorn setup: ...").
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pb::platform::setup {

inline constexpr std::chrono::seconds kWaitBound{60};

// The programs the installer installs and can start again.
inline constexpr std::array<std::string_view, 2> kPrograms = {"pebblehorn.exe", "pebblehorn-cmd.exe"};

enum SetupExit : int {
    kInstalled = 0,     // installed, and restarted when asked
    kBadArguments = 2,  // nothing done
    kStillRunning = 3,  // the waited-for process did not end: nothing replaced
    kInstallFailed = 4, // a file could not be written or replaced: nothing changed
    kRestartFailed = 5, // installed, but the program could not be started again
    kDiskFull = 6,      // not enough space on the install folder's drive: nothing changed
};

struct Request {
    int64_t wait_pid = 0;
    std::optional<std::chrono::seconds> wait_bound; // none: the installer's own (kWaitBound)
    std::filesystem::path dir;
    std::string restart_program; // one of kPrograms, or empty for no restart
    std::vector<std::string> restart_args;
};

// Whether `name` (a file name) is one of kPrograms, in any case.
bool is_installed_program(std::string_view name);

// The installer's whole command line for `r` (UTF-8), `setup` first. Each
// argument is quoted as Windows programs read theirs; one that begins with
// "/" is always quoted, so the installer never takes one of the program's
// arguments for a switch of its own (such as "/S").
std::string command_line(const std::filesystem::path& setup, const Request& r);

} // namespace pb::platform::setup
