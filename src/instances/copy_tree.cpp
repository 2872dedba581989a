// Folder copy for duplicated instances: folders and regular files only.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "instances/commands.hpp"
#include "paths/scraps.hpp"

namespace pb::instances {
namespace {

using fs::Fd;

Status copy_regular(int src_dir, int dst_dir, const char* name) {
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok()) return Error::from_errno(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode)) return {}; // replaced by something else since the listing
    Fd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out.ok()) return Error::from_errno(errno);
    return fs::copy_fd(in.get(), out.get(), static_cast<uint64_t>(st.st_size));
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
        // A download's partial file or a save's temporary file is no part of
        // the instance (a copy made during an install would carry them on).
        else if (type == DT_REG && !is_scrap_file_name(name)) st = copy_regular(src_dir, dst_dir, e->d_name);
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
