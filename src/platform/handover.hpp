#pragma once
// Windows: handing the running program over to the update's installer. A
// running program's file cannot be replaced while it runs, so a self-update
// starts the installer (platform/setup_contract.hpp) and ends; the installer
// waits for it to end, installs, and starts the program again. Both steps pass
// on the standard handles, so whoever reads the program's output (the command
// runner's caller) goes on reading the new build.
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace pb::platform {

// Starts `program` with the whole `command_line` (UTF-8, the program's own
// name first), passing on this process's standard handles, and does not wait
// for it. The system's error when it cannot start.
Status start_inheriting(const std::filesystem::path& program, const std::string& command_line);

// Starts the verified update installer `setup` in passive mode, asking it to
// wait for this process, install into the folder of `exe` and start `exe`
// again with this process's own arguments; then ends this process (the
// before-restart hook of self_exe.hpp runs first). Returns only when the
// installer could not be started, or `exe` is no program the installer
// installs.
Error start_update_installer(const std::filesystem::path& setup, const std::filesystem::path& exe);

} // namespace pb::platform
