#pragma once
// How the game's arguments reach Java without showing them to other users of
// the machine. Where every local user can read a command line (Linux:
// /proc/PID/cmdline), Java 9 and later read an argument file from standard
// input ("@/dev/stdin"); older Java runs our launch helper
// (helper/pebblehorn/Launch.java, in a jar of its own), which reads the main
// class and the game's arguments from standard input and calls the game. Where the system keeps a
// command line to its user (Windows), the arguments are the command line, as
// long as it fits in the system's limit (32,766 characters). A longer one
// (a long data folder, a modded version's many libraries) moves what makes
// it long off the line: Java 9 and later read the JVM options from an
// argument file the launcher writes (never one holding the access token,
// which stays on the line); older Java runs the helper, which reads the
// class path with the main class and the game's arguments from standard input.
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

// The helper's jar (its Java 8 class alone), embedded by the build.
std::string_view helper_jar_bytes();

// The folder of the launch's own files (the helper's jar, argument files),
// made when missing (only for a launch that needs it: see
// needs_launch_folder) and kept private to its owner, and the same folder as
// Java is given it: Java's launcher reads its command line and argument files
// in the system's code page, so a path there that the code page cannot write
// goes by its short (8.3) names, which only a folder that exists has (see
// platform::with_short_paths). On Linux both are the same.
struct LaunchFolder {
    std::filesystem::path path;
    std::filesystem::path for_java;
};
Result<LaunchFolder> launch_folder(const std::filesystem::path& dir);

// The helper's jar in `folder`, "pebblehorn-launch.jar": read and compared
// with the shipped bytes at every launch, and written (then read back and
// compared) when missing or different. Only this jar goes on the boot class
// path, never its folder, so nothing else put there is loaded before the
// game's own classes. The folder is kept private to its owner.
Result<std::filesystem::path> ensure_helper(const std::filesystem::path& folder);

struct HiddenStart {
    std::vector<std::string> args; // after the Java executable
    std::string input;             // written to the child's standard input, then closed
    std::string arg_file;          // the text (UTF-8) of the argument file `args` names; empty: none
    std::vector<std::string> file_args; // the arguments that file holds
};

// Where a start whose command line would be too long puts what makes it long.
struct LongLine {
    std::filesystem::path java;     // the program, counted in the line
    std::filesystem::path arg_file; // the argument file that Java 9 and later read
};

// The start of `command` under Java `java_major` (unknown: treated as modern).
// For the helper, the JVM options stay on the command line: one that holds
// `secret` (a signed-in session's token; empty for none) is refused where
// other users can read it. Where they cannot, a JVM option holding `secret`
// stays on the command line and never goes into the argument file.
Result<HiddenStart> hidden_start(const GameCommand& command, std::optional<uint32_t> java_major,
                                 const std::filesystem::path& helper_jar, std::string_view secret,
                                 const platform::OsConstants& os = platform::host_os(),
                                 const LongLine& long_line = {});

// Whether hidden_start (with `long_line.java` = `java`) needs the launch's own
// folder for the start of `command`: for the helper's jar or an argument
// file. Where every user reads the command line, only Java 8 and older does
// (the helper); where only the player does, only a line too long for the
// system.
bool needs_launch_folder(const GameCommand& command, std::optional<uint32_t> java_major,
                         const std::filesystem::path& java, const platform::OsConstants& os = platform::host_os());

// Refuses a start that Java's launcher would not read as it is given: the
// program `java` (by its short names where they help, as platform::spawn
// names it on the command line) or an argument on the line or
// in the argument file that the system's code page cannot write, after every
// path that could be was given its short names. The answer names the path
// (or the argument, never one holding `secret`). Nothing to refuse on Linux.
Status check_code_page(const std::filesystem::path& java, const HiddenStart& start, std::string_view secret);

} // namespace pb::launch
