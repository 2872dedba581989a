/*
 * Gives one fixed record per supported system and picks the host's record at compile time. The
 * records are function-local statics, so references to them stay valid.
 */
#include "platform/os_constants.hpp"

namespace pb::platform {

const OsConstants& linux_os() {
    // Values follow the field order of OsConstants: Linux separates classpath entries with ":" and
    // does not keep command lines private.
    static const OsConstants c{"linux", "x86_64", "64", ":", "linux", "bin/java", false};
    return c;
}

const OsConstants& windows_os() {
    static const OsConstants c{"windows", "x86_64", "64", ";", "windows-x64", "bin/java.exe", true};
    return c;
}

const OsConstants& host_os() {
#ifdef _WIN32
    return windows_os();
#else
    return linux_os();
#endif
}

} // namespace pb::platform
