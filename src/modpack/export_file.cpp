// The export's output file: checked target, nameless pending file, libzip
// writing into it, and the final rename.
#include "modpack/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <tuple>

#include <fmt/format.h>

#include "paths/paths.hpp"

namespace pb::modpack {

namespace {

bool inside(const stdfs::path& root, const stdfs::path& p) {
    auto ri = root.begin(), pi = p.begin();
    for (; ri != root.end(); ++ri, ++pi)
        if (pi == p.end() || *ri != *pi) return false;
    return true;
}

// The file the target names, links followed, when it is a regular file or
// does not exist yet. Only its kind is looked at: a FIFO is never opened.
Result<stdfs::path> resolve_target(const stdfs::path& target, struct stat& st, bool& exists) {
    if (target.native().find('\0') != std::string::npos) return Error::from_errno(EINVAL);
    const stdfs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return Error::from_errno(EISDIR);
    std::error_code ec;
    stdfs::path p = stdfs::canonical(target.has_parent_path() ? target.parent_path() : ".", ec);
    if (ec) return Error::from_system(ec);
    p /= name;
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        p = stdfs::canonical(p, ec);
        if (ec) return Error::from_system(ec);
    }
    exists = ::stat(p.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Error::from_errno(errno);
    if (exists && S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) return Error("not a regular file");
    // The data folder holds the launcher's own records and game files: an
    // export written there would replace one of them.
    if (auto root = stdfs::canonical(data_root(), ec); !ec && inside(root, p))
        return Error("that is inside the launcher's data folder; choose a place outside it");
    return p;
}

stdfs::path temp_name(const stdfs::path& resolved) {
    static std::atomic<uint64_t> counter{0};
    return resolved.parent_path() /
           fmt::format(".{}.{}-{}.tmp", resolved.filename().string(), ::getpid(), counter.fetch_add(1));
}

// A named temporary sibling, created exclusively and never through a link.
Result<std::pair<int, stdfs::path>> named_temp(const stdfs::path& resolved, mode_t mode) {
    for (int tries = 0; tries < 100; ++tries) {
        auto p = temp_name(resolved);
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{fd, p};
        if (errno != EEXIST) return Error::from_errno(errno);
    }
    return Error::from_errno(EEXIST);
}

std::string fd_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

} // namespace

Result<std::unique_ptr<ExportFile>> ExportFile::open(const stdfs::path& target) {
    const std::string creating = "creating " + target.string();
    struct stat st {};
    bool exists = false;
    PB_ASSIGN_CTX(auto resolved, resolve_target(target, st, exists), creating);
    std::unique_ptr<ExportFile> f(new ExportFile);
    f->target_ = target;
    f->resolved_ = std::move(resolved);
    // A file that is replaced keeps its permissions.
    const mode_t mode = exists ? (st.st_mode & 0777) : 0644;
    const auto dir = f->resolved_.parent_path();
    // The nameless file gets its name through /proc/self/fd at the end.
    if (::access("/proc/self/fd", X_OK) == 0) {
        f->fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (f->fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return Error::from_errno(errno).context(creating);
    }
    if (f->fd_ < 0) {
        // This file system has no nameless files: a named one, removed on failure.
        PB_ASSIGN_CTX(auto named, named_temp(f->resolved_, mode), creating);
        std::tie(f->fd_, f->temp_) = named;
    }
    if (exists) (void)::fchmod(f->fd_, mode); // the mask may have narrowed it
    return f;
}

ExportFile::~ExportFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    zip_error_fini(&error_);
}

zip_int64_t ExportFile::fail(int code, int err) {
    zip_error_set(&error_, code, err);
    return -1;
}

// A write-only libzip source over the pending file. libzip writes the whole
// archive through it on zip_close (entries, then the central directory).
zip_int64_t ExportFile::callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* f = static_cast<ExportFile*>(self);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_BEGIN_WRITE:
        if (::ftruncate(f->fd_, 0) != 0 || ::lseek(f->fd_, 0, SEEK_SET) != 0) return f->fail(ZIP_ER_WRITE, errno);
        return 0;
    case ZIP_SOURCE_WRITE: {
        const char* p = static_cast<const char*>(data);
        for (zip_uint64_t done = 0; done < len;) {
            ssize_t w = ::write(f->fd_, p + done, len - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return f->fail(ZIP_ER_WRITE, errno);
            done += static_cast<zip_uint64_t>(w);
        }
        return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &f->error_);
        if (!args) return -1;
        if (::lseek(f->fd_, args->offset, args->whence) < 0) return f->fail(ZIP_ER_SEEK, errno);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        off_t at = ::lseek(f->fd_, 0, SEEK_CUR);
        return at < 0 ? f->fail(ZIP_ER_TELL, errno) : at;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        return ::fsync(f->fd_) == 0 ? 0 : f->fail(ZIP_ER_WRITE, errno);
    case ZIP_SOURCE_STAT: { // a new, empty archive
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &f->error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&f->error_, data, len);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
        return 0; // nothing to read back; the file itself is dropped by the owner
    default:
        return f->fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

zip_t* ExportFile::start_archive(zip_error_t* error) {
    zip_source_t* src = zip_source_function_create(&ExportFile::callback, this, error);
    if (!src) return nullptr;
    zip_t* z = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, error);
    if (!z) zip_source_free(src);
    return z;
}

Status ExportFile::commit() {
    const std::string creating = "creating " + target_.string();
    if (temp_.empty()) {
        // Name the nameless file first; a kill between here and the rename is
        // the only moment that can leave a temporary behind.
        for (int tries = 0; tries < 100 && temp_.empty(); ++tries) {
            auto p = temp_name(resolved_);
            if (::linkat(AT_FDCWD, fd_path(fd_).c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) == 0) temp_ = p;
            else if (errno != EEXIST) return Error::from_errno(errno).context(creating);
        }
        if (temp_.empty()) return Error::from_errno(EEXIST).context(creating);
    }
    if (::rename(temp_.c_str(), resolved_.c_str()) != 0) return Error::from_errno(errno).context(creating);
    temp_.clear();
    int dir = ::open(resolved_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir); // the rename is done; a failed flush changes nothing
        ::close(dir);
    }
    return {};
}

} // namespace pb::modpack
