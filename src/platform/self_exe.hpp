#pragma once
// The running program's own file: where it is, whether it may replace
// itself, and starting it again in place of this process.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pb::platform {

// The arguments this program was started with, after its own name, as UTF-8
// text. On Windows they are read from the wide command line: main's argv
// holds them in the legacy code page, which loses what it cannot spell.
std::vector<std::string> own_arguments(int argc, char** argv);

// The running executable's resolved path.
Result<std::filesystem::path> self_exe();

// False for a program installed by the system's package manager (system
// folders such as /usr/bin; /usr/local is the administrator's own): that
// manager updates it, not the program itself.
bool self_update_allowed(const std::filesystem::path& exe);

#ifndef _WIN32
// Replaces this process with `exe`, started with this process's own
// arguments. Returns only when that fails. (Windows cannot replace a running
// program: platform/handover.hpp starts the update's installer instead.)
Error restart_self(const std::filesystem::path& exe);
#endif

// Called just before this process hands over to the program that follows it
// (restart_self, or the update installer on Windows), e.g. to write out output
// still held in memory; nullptr for none.
void set_before_restart(void (*hook)());

} // namespace pb::platform
