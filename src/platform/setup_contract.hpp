#pragma once
// The Windows update package is an installer program (tools/windows_setup)
// that carries the program files it installs. This is the one statement of how
// the self-update starts it and what it answers; both sides use it.
//
//   <setup>.exe /passive /wait <pid> /dir <folder> [/restart [<argument>...]]
//
//   /passive  install without asking anything; progress goes to standard
//             error. It is the only mode: without it the installer does nothing.
//   /wait     the process being updated: nothing is replaced before it has
//             ended (one that is not running has ended). One still running
//             after kWaitBound fails the install, which then changes nothing.
//   /dir      the folder that holds the program; it must exist. Each file is
//             replaced on its own, atomically.
//   /restart  once installed, start the installed program again, with every
//             argument after the switch and the installer's standard handles.
//
// The installer's exit code is one of SetupExit; each failure is also one
// line on standard error.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pb::platform::setup {

inline constexpr std::chrono::seconds kWaitBound{60};

enum SetupExit : int {
    kInstalled = 0,     // installed, and restarted when asked
    kBadArguments = 2,  // nothing done
    kStillRunning = 3,  // the waited-for process did not end: nothing replaced
    kInstallFailed = 4, // a file could not be written (those already replaced stay new)
    kRestartFailed = 5, // installed, but the program could not be started again
};

struct Request {
    int64_t wait_pid = 0;
    std::filesystem::path dir;
    bool restart = false;
    std::vector<std::string> restart_args;
};

// The installer's arguments for `r` (UTF-8), /passive first.
std::vector<std::string> to_arguments(const Request& r);

// Reads the installer's arguments (UTF-8, without the program's own name).
// Errors name the argument at fault.
Result<Request> parse_arguments(const std::vector<std::string>& args);

} // namespace pb::platform::setup
