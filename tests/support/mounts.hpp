#pragma once
// Folders mounted inside a test's data (Linux): made in a mount namespace of
// a child process's own, so that every mount vanishes with that process,
// whatever the test does, and no other process ever sees one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pbtest {

namespace fs = std::filesystem;

// How the child gets its mount namespace: as root, one of root's own (mounts
// as `mount --bind` and `mount -t tmpfs` make them); or in a new user
// namespace of its own, as `unshare -Urm` makes one for any user the system
// lets have one.
enum class MountSpace { Root, User };
const char* to_string(MountSpace space);

// What a child in such a namespace answered, or why none could be made here
// (`skipped`: on Windows, an ordinary user asking for root's kind, a system
// that refuses user namespaces).
struct MountSpaceRun {
    std::optional<std::string> skipped;
    std::string answer;
};
// Runs `body` in a child process in a mount namespace of the kind `space`.
MountSpaceRun in_mount_space(MountSpace space, const std::function<std::string()>& body);

// In such a child: the folder `from` bound to the folder `at`, or a new
// memory file system (tmpfs) mounted at `at`; unmount() takes it away. The
// reason when it fails.
std::optional<std::string> bind_mount(const fs::path& from, const fs::path& at);
std::optional<std::string> mount_tmpfs(const fs::path& at);
std::optional<std::string> unmount(const fs::path& at);

// In such a child: a FUSE mount (bindfs) of the folder `from` at `at`,
// whose daemon is then stopped, as a network share whose server is gone or a
// cloud drive whose daemon hangs: it answers nothing that needs its file
// system. The daemon's process id, or why there is none (no bindfs, no FUSE
// here). end_fuse() ends the daemon: whatever waits for the mount fails then.
struct StoppedFuse {
    int daemon = -1;
    std::string why_not;
};
StoppedFuse mount_stopped_fuse(const fs::path& from, const fs::path& at);
void end_fuse(const StoppedFuse& fuse);

// What the folder `dir` holds, to compare before and after: each entry below
// it as "<relative path> <mode in octal>", with ": <text>" for a file,
// sorted; links are not followed. Nothing when it is gone.
std::vector<std::string> contents_of(const fs::path& dir);

} // namespace pbtest
