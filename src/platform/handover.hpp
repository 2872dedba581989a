#pragma once
// Windows: handing the running program over to another process. A running
// program's file cannot be replaced while it runs, so a self-update starts the
// update's installer (platform/setup_contract.hpp) and ends; the installer
// waits for it to end, installs, and starts the program again. Both steps keep
// the standard handles, so whoever reads the program's output (the command
// runner's caller) goes on reading the new build.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pb::platform {

// Starts `program` with `args` (UTF-8), inheriting this process's standard
// handles, and does not wait for it. The system's error when it cannot start.
Status start_inheriting(const std::filesystem::path& program, const std::vector<std::string>& args);

// Whether the process `pid` ended within `bound`; a process that is not
// running (any more) has ended, and so has one started after this process
// (it was given the id of the one meant once that had ended).
Result<bool> wait_for_end(int64_t pid, std::chrono::milliseconds bound);

// Starts the verified update installer `setup` in passive mode, asking it to
// wait for this process, install into the folder of `exe` and start the
// program again with this process's own arguments; then ends this process
// (the before-restart hook of self_exe.hpp runs first). Returns only when the
// installer could not be started.
Error start_update_installer(const std::filesystem::path& setup, const std::filesystem::path& exe);

} // namespace pb::platform
