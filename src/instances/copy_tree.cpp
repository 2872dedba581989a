// Folder copy for duplicated instances: folders and regular files only.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "instances/commands.hpp"

namespace pb::instances {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

Status copy_bytes(int in, int out, off_t size) {
    while (size > 0) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) return {}; // the file shrank while copied
        size -= n;
    }
    char buf[1 << 16];
    for (;;) { // fallback: plain reads and writes for the rest
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Error::from_errno(errno);
            done += w;
        }
    }
}

Status copy_regular(int src_dir, int dst_dir, const char* name) {
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok()) return Error::from_errno(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode)) return {}; // replaced by something else since the listing
    Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out.ok()) return Error::from_errno(errno);
    return copy_bytes(in.get(), out.get(), st.st_size);
}

unsigned char type_of(int dfd, const dirent* e) {
    if (e->d_type != DT_UNKNOWN) return e->d_type;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

Status copy_dir_at(int src_dir, int dst_dir, const std::vector<std::string>& skip);

Status copy_subdir(int src_dir, int dst_dir, const char* name) {
    Fd sub(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.ok()) return Error::from_errno(errno);
    if (::mkdirat(dst_dir, name, 0755) != 0 && errno != EEXIST) return Error::from_errno(errno);
    Fd dst(::openat(dst_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dst.ok()) return Error::from_errno(errno);
    return copy_dir_at(sub.get(), dst.get(), {});
}

Status copy_dir_at(int src_dir, int dst_dir, const std::vector<std::string>& skip) {
    int listing = ::dup(src_dir);
    if (listing < 0) return Error::from_errno(errno);
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return Error::from_errno(errno);
    }
    Status st;
    errno = 0;
    while (auto* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
        auto type = type_of(src_dir, e);
        // Links are neither copied nor followed; FIFOs, sockets and devices are
        // not instance data (and a FIFO would block the copy for ever).
        if (type == DT_DIR) st = copy_subdir(src_dir, dst_dir, e->d_name);
        else if (type == DT_REG) st = copy_regular(src_dir, dst_dir, e->d_name);
        if (!st) break;
        errno = 0;
    }
    if (st && errno != 0) st = Error::from_errno(errno);
    ::closedir(d);
    return st;
}

} // namespace

Status copy_dir_recursive(const stdfs::path& src, const stdfs::path& dst, const std::vector<std::string>& skip) {
    std::error_code ec;
    stdfs::create_directories(dst, ec);
    if (ec) return Error::from_system(ec);
    Fd s(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!s.ok()) return Error::from_errno(errno);
    Fd d(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.ok()) return Error::from_errno(errno);
    return copy_dir_at(s.get(), d.get(), skip);
}

} // namespace pb::instances
