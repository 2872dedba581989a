#pragma once
// What the game's version descriptions and Mojang's runtime lists call this
// machine. One record per operating system, so code and tests can evaluate
// rules and layouts for another platform than the one they run on.
#include <string_view>

namespace pb::platform {

struct OsConstants {
    std::string_view os_name;          // rules' `os.name` and the natives key
    std::string_view arch;             // rules' `os.arch`
    std::string_view arch_bits;        // replaces "${arch}" in natives classifiers
    std::string_view classpath_sep;    // between classpath entries
    std::string_view runtime_platform; // key of Mojang's Java runtime list
    std::string_view java_exe;         // the Java executable inside a runtime folder
    // Whether a process's command line is kept from other users of the
    // machine (Windows: its user and administrators only; Linux: anyone
    // reads /proc/PID/cmdline).
    bool command_line_private;
};

const OsConstants& linux_os();
const OsConstants& windows_os();
// The record of the machine this build runs on.
const OsConstants& host_os();

} // namespace pb::platform
