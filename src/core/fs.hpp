#pragma once
// Stored files: atomic replacement, per-file locks, keeping unreadable files aside.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pb::fs {

namespace stdfs = std::filesystem;

// Writes `content` to `target` atomically: creates the parent folder, writes a
// uniquely named sibling ending in `tmp_suffix` (".json.tmp", or ".txt.tmp" for
// options.txt), fsyncs it, renames it over the target and fsyncs the folder.
// Folder or temporary-file failures are the bare system error; a failed rename
// is "saving {target}" over the system error (bare when rename_context is false).
Status write_atomic(const stdfs::path& target, std::string_view content,
                    std::string_view tmp_suffix = ".json.tmp", bool rename_context = true);

// An in-process lock for one key (a file path, or "instance:<id>"). Hold it for
// one load-change-save; never across a network call.
std::unique_lock<std::mutex> lock_key(const std::string& key);
inline std::unique_lock<std::mutex> lock_file(const stdfs::path& p) { return lock_key("file:" + p.lexically_normal().string()); }

// Moves an unreadable file aside as "<name>.bad-<unix seconds>" before it gets
// replaced. Returns the new path, or an empty path when nothing was there.
stdfs::path keep_aside(const stdfs::path& p);

// Reads a whole file. Errors are the bare system error.
Result<std::string> read_file(const stdfs::path& p);

// An owned file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Copies an open file's bytes to another open file: `size` bytes in the
// kernel (copy_file_range) where it can, then plain reads to the end, so a
// file that grew meanwhile is copied whole. The bare system error.
Status copy_fd(int in, int out, uint64_t size);

// Unix time in seconds / milliseconds.
int64_t unix_now();
int64_t unix_now_ms();

// Removes a tree without following symbolic links out of it. Errors are ignored.
void remove_tree_quiet(const stdfs::path& p);

// One entry of a folder listing: its name and its d_type (DT_DIR, DT_REG,
// DT_LNK, ...). Where the file system does not say, the type is read with
// fstatat without following links.
struct DirEntry {
    std::string name;
    unsigned char type;
};

// The entries of the folder open as `dirfd`, "." and ".." left out, in listing
// order, read in one go (callers may change the folder while they walk the
// list). The descriptor stays open. Fails with the system error when the
// folder cannot be read.
Result<std::vector<DirEntry>> list_dir_at(int dirfd);

} // namespace pb::fs
