#pragma once
// The test-only command-line options shared by the command runner and the
// launcher (which accepts them only together with --automation):
//   --ca FILE                       trust this CA in place of the system roots
//   --connect-to HOST:PORT:ADDR:PORT  libcurl CONNECT_TO redirection (repeatable)
//   --update-key FILE               check update packages against this
//                                   minisign public key instead of the built-in one
//   --low-speed BYTES:SECONDS       the slowest transfer speed in place of the
//                                   shipped one (tests of trickling servers)
//   --kill-at POINT                 end the process at once at the named step
//                                   (core/kill_point.hpp), as a kill would
//   --other-disk FOLDER             take FOLDER as another disk: a rename into
//                                   or out of it fails as across disks (EXDEV)
//   --unremovable NAME              every removal of an entry named NAME, and
//                                   every rename of it, is refused (EACCES;
//                                   ERROR_ACCESS_DENIED on Windows)
//   --mount-point NAME              every folder named NAME is taken by removals
//                                   as a mount point (another file system
//                                   mounted there), which they never enter
//   --held-removal NAME:FILE        every removal of an entry named NAME waits
//                                   until the file FILE exists (two minutes at
//                                   most), as a slow disk would hold it
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pb::app {

struct TestOptions {
    std::string ca_file;
    std::vector<std::string> connect_to;
    std::string update_key_file;
    long low_speed_bytes = 0, low_speed_seconds = 0; // 0: the shipped values
    std::string kill_at;
    std::string other_disk;
    std::string unremovable;
    std::string mount_point;
    std::string held_removal, removal_release; // NAME, FILE
    bool any() const {
        return !ca_file.empty() || !connect_to.empty() || !update_key_file.empty() || low_speed_bytes > 0 ||
               low_speed_seconds > 0 || !kill_at.empty() || !other_disk.empty() ||
               !unremovable.empty() || !mount_point.empty() || !held_removal.empty();
    }
};

// Reads the option at args[i] (and its value, advancing i); false when
// args[i] is not one of them or its value is missing or malformed. The
// arguments are UTF-8 text (platform::own_arguments).
bool take_test_option(std::size_t& i, const std::vector<std::string>& args, TestOptions& out);

// The usage lines of the options.
inline constexpr const char* kTestOptionsUsage =
    "[--ca FILE] [--connect-to HOST:PORT:ADDR:PORT]... [--update-key FILE] [--low-speed BYTES:SECONDS] "
    "[--kill-at POINT] [--other-disk FOLDER] [--unremovable NAME] [--mount-point NAME] "
    "[--held-removal NAME:FILE]";

// Installs them: the client's test routing, the update key, the kill point,
// the other disk, the entries that cannot be removed, the mount points and
// the removals held.
Status apply_test_options(const TestOptions& o);

} // namespace pb::app
