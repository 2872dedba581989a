#pragma once
// How the game's arguments reach Java without showing them to other users of
// the machine. Where every local user can read a command line (Linux:
// /proc/PID/cmdline), Java 9 and later read an argument file from standard
// input ("@/dev/stdin"); older Java runs our launch helper
// (helper/pebblehorn/Launch.java), which reads the main class and the game's
// arguments from standard input and calls the game. Where the system keeps a
// command line to its user (Windows), the arguments are the command line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "launch/args.hpp"
#include "platform/os_constants.hpp"

namespace pb::launch {

// The compiled helper class (Java 8 class file), embedded by the build.
std::string_view helper_class_bytes();

// The boot class path folder holding the helper, written there when missing
// or different ("pebblehorn/Launch.class" below the given folder).
Result<std::filesystem::path> ensure_helper(const std::filesystem::path& folder);

struct HiddenStart {
    std::vector<std::string> args; // after the Java executable
    std::string input;             // written to the child's standard input, then closed
};

// The start of `command` under Java `java_major` (unknown: treated as modern).
// For the helper, the JVM options stay on the command line: one that holds
// `secret` (a signed-in session's token; empty for none) is refused.
Result<HiddenStart> hidden_start(const GameCommand& command, std::optional<uint32_t> java_major,
                                 const std::filesystem::path& helper_dir, std::string_view secret,
                                 const platform::OsConstants& os = platform::host_os());

} // namespace pb::launch
