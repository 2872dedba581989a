// The file layer on POSIX systems (Linux): file descriptors, *at() calls
// relative to open folders, O_NOFOLLOW everywhere a link must not be entered.
#if !defined(_WIN32)

#include "core/fs.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace pb::os {

void Fd::reset(NativeHandle h) {
    if (h_ >= 0) ::close(h_);
    h_ = h;
}

Status Fd::close() {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return Error::from_errno(errno);
    return {};
}

} // namespace pb::os

namespace pb {
// errno is the system's own code here.
Error Error::from_os(int code) { return from_errno(code); }
} // namespace pb

namespace pb::fs {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
Error last_system_error() { return Error::from_errno(errno); }

std::string zname(std::string_view name) { return std::string(name); }

// A path holding a NUL byte would be cut short by the system: it names nothing.
bool has_nul(const stdfs::path& p) { return p.native().find('\0') != std::string::npos; }
Error nul_error() { return Error::from_errno(EINVAL); }
std::error_code nul_code() { return std::make_error_code(std::errc::invalid_argument); }

Kind kind_of_mode(mode_t m) {
    if (S_ISREG(m)) return Kind::File;
    if (S_ISDIR(m)) return Kind::Dir;
    if (S_ISLNK(m)) return Kind::Link;
    return Kind::Other;
}

Info info_of(const struct stat& st) {
    Info i;
    i.kind = kind_of_mode(st.st_mode);
    i.size = static_cast<uint64_t>(st.st_size);
    i.mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    i.mode = static_cast<uint32_t>(st.st_mode & 07777);
    i.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return i;
}

Kind kind_of_dtype(unsigned char t) {
    switch (t) {
    case DT_REG: return Kind::File;
    case DT_DIR: return Kind::Dir;
    case DT_LNK: return Kind::Link;
    case DT_UNKNOWN: return Kind::None;
    default: return Kind::Other;
    }
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::atomic<bool> g_no_openat2{false};
std::atomic<bool> g_no_statx{false};

// Whether the seam takes the mount's number away from the answer of `way`
// ("statx", "fdinfo", "handle").
bool mount_id_withheld(const char* way) {
    return detail::faults_injected() && detail::injected_fault("mount id", way) != 0;
}

// The number of the mount that holds the open entry `fd`, from the "mnt_id:"
// line the kernel writes for it in /proc/self/fdinfo (3.15 and later); 0
// where that cannot be read.
uint64_t mount_id_from_fdinfo(int fd) {
    if (mount_id_withheld("fdinfo")) return 0;
    Fd info(::open(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!info.valid()) return 0;
    char buf[1024];
    auto n = read_some(info, buf, sizeof buf - 1);
    if (!n) return 0;
    std::string_view text(buf, *n);
    constexpr std::string_view key = "\nmnt_id:";
    auto at = text.find(key);
    if (at == std::string_view::npos) return 0;
    at = text.find_first_not_of(" \t", at + key.size());
    if (at == std::string_view::npos) return 0;
    uint64_t id = 0;
    auto [end, err] = std::from_chars(text.data() + at, text.data() + text.size(), id);
    return err == std::errc() ? id : 0;
}

// The mount's number where statx does not tell it (kernels before 5.8, a
// sandbox that leaves it out): from the entry opened as a path alone (which
// asks nothing of its file system, so a mount that does not answer cannot
// hold the caller), else from the kernel's file handle call. 0 when neither
// tells it.
uint64_t mount_id_otherwise(int dir, const char* name, int flags) {
    const bool self = (flags & AT_EMPTY_PATH) && *name == '\0';
    Fd opened;
    int fd = dir;
    if (!self) {
        opened.reset(::openat(dir, name, O_PATH | O_CLOEXEC | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0)));
        fd = opened.get();
    }
    if (fd >= 0 && fd != AT_FDCWD)
        if (auto id = mount_id_from_fdinfo(fd)) return id;
    if (mount_id_withheld("handle")) return 0;
    constexpr unsigned kRoom = 128; // the handle itself is not needed: its size only has to fit or not
    alignas(struct file_handle) unsigned char buf[sizeof(struct file_handle) + kRoom] = {};
    auto* handle = reinterpret_cast<struct file_handle*>(buf);
    handle->handle_bytes = kRoom;
    int mount_id = 0;
    const int how = self ? AT_EMPTY_PATH : (flags & AT_SYMLINK_NOFOLLOW) ? 0 : AT_SYMLINK_FOLLOW;
    if (::name_to_handle_at(dir, name, handle, &mount_id, how) != 0 && errno != EOVERFLOW) return 0;
    return mount_id > 0 ? static_cast<uint64_t>(mount_id) : 0;
}

// The mount of `name` in the folder `dir` (the folder itself with
// AT_EMPTY_PATH and an empty name): its device and the mount's number, by
// statx where the kernel tells the number (5.8 and later), else by the ways
// of mount_id_otherwise. Asked without a round trip to the file system, so a
// mount whose server is gone answers at once. A mount whose number nothing
// tells is not taken for any other: the answer is then an error.
Result<Mount> mount_at(int dir, const char* name, int flags) {
    Mount m;
    bool known = false;
    if (!g_no_statx.load(std::memory_order_relaxed)) {
        struct statx sx {};
        if (::statx(dir, name, flags | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) == 0) {
            m.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
            if ((sx.stx_mask & STATX_MNT_ID) && !mount_id_withheld("statx")) m.id = sx.stx_mnt_id;
            known = true;
        } else if (errno != ENOSYS && errno != EPERM) {
            return last_system_error();
        } else {
            // Kernels before 4.11, or a sandbox that refuses the call.
            g_no_statx.store(true, std::memory_order_relaxed);
        }
    }
    if (!known) {
        struct stat st {};
        if (::fstatat(dir, name, &st, flags) != 0) return last_system_error();
        m.device = static_cast<uint64_t>(st.st_dev);
    }
    if (m.id == 0) m.id = mount_id_otherwise(dir, name, flags);
    if (m.id == 0) return Error(std::string(kMountUntold));
    return m;
}

// The seam's answer for a look-up or a removal of the entry `name` (0: none).
int injected_lookup(std::string_view name) {
    return detail::faults_injected() ? detail::injected_fault("lookup", zname(name)) : 0;
}
int injected_untyped(std::string_view name) {
    return detail::faults_injected() ? detail::injected_fault("untyped", zname(name)) : 0;
}
int injected_removal(std::string_view name) {
    return detail::faults_injected() ? detail::injected_fault("remove", zname(name)) : 0;
}

// Opens without blocking and keeps the handle only for a regular file; the
// handle is then switched back to blocking reads.
Result<Fd> keep_if_regular(int fd, Info* info) {
    if (fd < 0) return last_system_error();
    Fd f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_system_error();
    if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (info) *info = info_of(st);
    return f;
}

} // namespace

// A path is its bytes here.
stdfs::path path_from_utf8(std::string_view text) { return stdfs::path(text); }
std::string path_to_utf8(const stdfs::path& p) { return p.native(); }

stdfs::path system_form(const stdfs::path& p) { return p; }

stdfs::path absolute(const stdfs::path& p) {
    if (p.is_absolute()) return p;
    std::error_code ec;
    auto cwd = stdfs::current_path(ec);
    return ec ? p : cwd / p;
}

bool plain_paths_reach(std::string_view) { return true; }

Result<stdfs::path> canonical(const stdfs::path& p) {
    if (has_nul(p)) return nul_error();
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return last_system_error();
    stdfs::path out(real);
    ::free(real);
    return out;
}

// Linux file systems compare names byte for byte.
bool same_name(std::string_view a, std::string_view b) { return a == b; }
std::string name_key(std::string_view name) { return std::string(name); }

bool is_within(const stdfs::path& root, const stdfs::path& p) {
    auto ti = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++ti) {
        if (ri->empty() && std::next(ri) == root.end()) break; // a trailing "/"
        if (ti == p.end() || *ri != *ti) return false;
    }
    return true;
}

int to_crt_fd(Fd&& f) { return f.release(); }
NativeHandle standard_output() { return STDOUT_FILENO; }
void close_crt_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

Result<size_t> read_some(const Fd& f, char* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(f.get(), buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return last_system_error();
    }
}

namespace {
std::error_code write_all_to(NativeHandle h, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(h, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}
} // namespace

Status write_all(NativeHandle h, std::string_view data) {
    if (auto err = write_all_to(h, data)) return Error::from_system(err);
    return {};
}

std::error_code write_all_code(const Fd& f, std::string_view data) { return write_all_to(f.get(), data); }

Status detail::flush_to_disk(const Fd& f) {
    if (::fsync(f.get()) != 0) return last_system_error();
    return {};
}

Result<size_t> read_at(const Fd& f, uint64_t offset, char* buf, size_t n) {
    for (;;) {
        ssize_t got = ::pread(f.get(), buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return last_system_error();
    }
}

std::error_code seek(const Fd& f, int64_t offset, Whence whence, uint64_t* at) {
    const int how = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    off_t now = ::lseek(f.get(), static_cast<off_t>(offset), how);
    if (now < 0) return last_error();
    if (at) *at = static_cast<uint64_t>(now);
    return {};
}

std::error_code truncate(const Fd& f, uint64_t size) {
    if (::ftruncate(f.get(), static_cast<off_t>(size)) != 0) return last_error();
    return {};
}

Result<Info> probe(const stdfs::path& p, Follow follow) {
    if (has_nul(p)) return nul_error();
    struct stat st {};
    int rc = follow == Follow::Yes ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (rc != 0) return last_system_error();
    return info_of(st);
}

Result<Info> probe(const Fd& f) {
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return last_system_error();
    return info_of(st);
}

Result<Mount> mount_of(const stdfs::path& p, Follow follow) {
    if (has_nul(p)) return nul_error();
    return mount_at(AT_FDCWD, p.c_str(), follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0);
}

Result<Dir> Dir::open(const stdfs::path& p, Follow follow) {
    if (has_nul(p)) return nul_error();
    int fd = ::open(p.c_str(), kDirFlags | (follow == Follow::No ? O_NOFOLLOW : 0));
    if (fd < 0) return last_system_error();
    return Dir(Fd(fd));
}

Result<Dir> Dir::open_dir(std::string_view name) const {
    int fd = ::openat(fd_.get(), zname(name).c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0) return last_system_error();
    return Dir(Fd(fd));
}

Result<std::vector<DirEntry>> Dir::list() const {
    std::vector<DirEntry> out;
    if (auto st = list_into(out); !st) return std::move(st).error();
    return out;
}

Status Dir::list_into(std::vector<DirEntry>& out) const {
    int fd = ::dup(fd_.get());
    if (fd < 0) return last_system_error();
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        return Error::from_errno(err);
    }
    ::rewinddir(d); // the duplicate shares the original's position
    errno = 0;
    while (auto* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        Kind k = injected_lookup(n) || injected_untyped(n) ? Kind::None : kind_of_dtype(e->d_type);
        if (k == Kind::None) {
            auto info = probe(n);
            if (info) k = info->kind;
        }
        out.push_back({std::string(n), k});
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return Error::from_errno(err);
    return {};
}

Result<Info> Dir::probe(std::string_view name, Follow follow) const {
    if (int e = injected_lookup(name)) return Error::from_errno(e);
    struct stat st {};
    if (::fstatat(fd_.get(), zname(name).c_str(), &st, follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return last_system_error();
    return info_of(st);
}

Result<Mount> Dir::mount(std::string_view name) const {
    if (name.empty()) return mount_at(fd_.get(), "", AT_EMPTY_PATH);
    return mount_at(fd_.get(), zname(name).c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<Fd> Dir::open_regular(std::string_view name, Info* info) const {
    return keep_if_regular(::openat(fd_.get(), zname(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                           info);
}

Result<Fd> Dir::open_regular_beneath(const std::string& rel, Info* info) const {
    Fd f(open_beneath(fd_.get(), rel));
    if (!f.valid()) return last_system_error();
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return last_system_error();
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
    if (info) *info = info_of(st);
    return f;
}

NativeHandle open_beneath_by_parts(NativeHandle root, const std::string& rel) {
    int dir = root;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        int next = ::openat(dir, part.c_str(), slash == std::string::npos ? kReadFlags : kDirFlags | O_NOFOLLOW);
        int err = errno;
        if (dir != root) ::close(dir);
        if (next < 0 || slash == std::string::npos) {
            errno = err;
            return next;
        }
        dir = next;
        start = slash + 1;
    }
}

NativeHandle open_beneath(NativeHandle root, const std::string& rel) {
    if (!g_no_openat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = kReadFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // Kernels before 5.6, or a sandbox that refuses the call.
        g_no_openat2.store(true, std::memory_order_relaxed);
    }
    return open_beneath_by_parts(root, rel);
}

Result<Fd> Dir::create_file(std::string_view name, uint32_t perms, bool replace) const {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    int fd = ::openat(fd_.get(), zname(name).c_str(), flags, static_cast<mode_t>(perms));
    if (fd < 0) return last_system_error();
    return Fd(fd);
}

Status Dir::make_dir(std::string_view name, uint32_t perms) const {
    if (::mkdirat(fd_.get(), zname(name).c_str(), static_cast<mode_t>(perms)) != 0 && errno != EEXIST)
        return last_system_error();
    return {};
}

std::error_code Dir::remove_file(std::string_view name) const {
    if (int e = injected_removal(name)) return std::error_code(e, std::generic_category());
    if (::unlinkat(fd_.get(), zname(name).c_str(), 0) != 0) return last_error();
    return {};
}

// A file's own mode never keeps it: its folder's does (see make_entries_removable).
std::error_code Dir::remove_file(std::string_view name, ReadOnly) const { return remove_file(name); }

std::error_code Dir::remove_dir(std::string_view name) const {
    if (int e = injected_removal(name)) return std::error_code(e, std::generic_category());
    if (::unlinkat(fd_.get(), zname(name).c_str(), AT_REMOVEDIR) != 0) return last_error();
    return {};
}

namespace {
// The owner's read, write and search permission, added to the entry's mode.
bool owner_lacks_all(mode_t mode) { return (mode & S_IRWXU) != S_IRWXU; }
mode_t with_owner_all(mode_t mode) { return (mode & 07777) | S_IRWXU; }
} // namespace

bool Dir::make_removable(std::string_view name) const {
    // Through a handle to the entry itself (never a link): what is changed is
    // what was looked at, and its mount is asked first, so that the root of
    // a mount, also one whose file system does not answer, is never touched.
    Fd entry(::openat(fd_.get(), zname(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) return false;
    auto here = mount();
    auto there = mount_at(entry.get(), "", AT_EMPTY_PATH);
    if (!here || !there || *here != *there) return false;
    struct stat st {};
    if (::fstat(entry.get(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || !owner_lacks_all(st.st_mode)) return false;
    const auto mode = with_owner_all(st.st_mode);
    if (::chmod(("/proc/self/fd/" + std::to_string(entry.get())).c_str(), mode) == 0) return true;
    if (errno != ENOENT) return false;
    // Without /proc: by name, while the name still holds the entry looked at.
    struct stat now {};
    if (::fstatat(fd_.get(), zname(name).c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
        return false;
    return ::fchmodat(fd_.get(), zname(name).c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Dir::make_entries_removable() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !owner_lacks_all(st.st_mode)) return false;
    return ::fchmod(fd_.get(), with_owner_all(st.st_mode)) == 0;
}

Status Dir::sync() const { return fs::sync(fd_); }

Result<bool> Dir::is_within(const Dir& other) const {
    PB_ASSIGN(const Info want, fs::probe(other.fd_));
    PB_ASSIGN(Info at, fs::probe(fd_));
    Fd parent;
    // Up through "..", which is never a link, to the root (its own parent).
    for (int depth = 0; depth < 4096; ++depth) {
        if (at.id == want.id) return true;
        Fd up(::openat(parent.valid() ? parent.get() : fd_.get(), "..", kDirFlags));
        if (!up.valid()) return last_system_error();
        PB_ASSIGN(Info above, fs::probe(up));
        if (above.id == at.id) return false;
        parent = std::move(up);
        at = above;
    }
    return Error::from_errno(ELOOP);
}

std::error_code rename_at(const Dir& from, std::string_view from_name, const Dir& to, std::string_view to_name) {
    if (::renameat(from.fd().get(), zname(from_name).c_str(), to.fd().get(), zname(to_name).c_str()) != 0)
        return last_error();
    return {};
}

Result<Fd> create_file(const stdfs::path& p, uint32_t perms, bool replace, Follow follow) {
    if (has_nul(p)) return nul_error();
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL) | (follow == Follow::No ? O_NOFOLLOW : 0);
    int fd = ::open(p.c_str(), flags, static_cast<mode_t>(perms));
    if (fd < 0) return last_system_error();
    return Fd(fd);
}

std::error_code create_dir(const stdfs::path& p, uint32_t perms) {
    if (has_nul(p)) return nul_code();
    if (::mkdir(p.c_str(), static_cast<mode_t>(perms)) != 0) return last_error();
    return {};
}

std::error_code hard_link(const stdfs::path& from, const stdfs::path& to) {
    if (has_nul(from) || has_nul(to)) return nul_code();
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

Result<stdfs::path> read_link(const stdfs::path& link) {
    if (has_nul(link)) return nul_error();
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return last_system_error();
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return stdfs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::error_code make_link(const stdfs::path& target, const stdfs::path& link) {
    if (has_nul(target) || has_nul(link)) return nul_code();
    if (::symlink(target.c_str(), link.c_str()) != 0) return last_error();
    return {};
}

std::error_code remove_dir(const stdfs::path& p) {
    if (has_nul(p)) return nul_code();
    if (int e = detail::injected_fault("remove", p)) return std::error_code(e, std::generic_category());
    if (::rmdir(p.c_str()) != 0) return last_error();
    return {};
}

std::error_code rename(const stdfs::path& from, const stdfs::path& to) {
    if (has_nul(from) || has_nul(to)) return nul_code();
    if (int e = detail::injected_fault("rename", from, to)) return std::error_code(e, std::generic_category());
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

std::error_code rename_new(const stdfs::path& from, const stdfs::path& to) {
    if (has_nul(from) || has_nul(to)) return nul_code();
    if (int e = detail::injected_fault("rename", from, to)) return std::error_code(e, std::generic_category());
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the flag: looked at first, which holds while no
    // other program makes that name in between.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return last_error();
    return fs::rename(from, to);
}

void remove_replaced_copies(const stdfs::path&) {}

std::error_code remove_file(const stdfs::path& p) {
    if (has_nul(p)) return nul_code();
    if (int e = detail::injected_fault("remove", p)) return std::error_code(e, std::generic_category());
    if (::unlink(p.c_str()) != 0) return last_error();
    return {};
}

std::error_code remove_file(const stdfs::path& p, ReadOnly) { return remove_file(p); }

Status set_mode(const stdfs::path& p, uint32_t perms) {
    if (has_nul(p)) return nul_error();
    if (::chmod(p.c_str(), static_cast<mode_t>(perms)) != 0) return last_system_error();
    return {};
}

Status set_mode(const Fd& f, uint32_t perms) {
    if (::fchmod(f.get(), static_cast<mode_t>(perms)) != 0) return last_system_error();
    return {};
}

Status sync_dir(const stdfs::path& dir) {
    PB_ASSIGN(auto d, Dir::open(dir));
    return d.sync();
}

Result<Fd> open_regular(const stdfs::path& p, Follow follow, Info* info) {
    if (has_nul(p)) return nul_error();
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow == Follow::No ? O_NOFOLLOW : 0);
    return keep_if_regular(::open(p.c_str(), flags), info);
}

Status copy_fd(const Fd& in, const Fd& out, uint64_t size) {
    while (size > 0) {
        ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (n < 0) return last_system_error();
        if (n == 0) return {}; // the file shrank while copied
        size -= static_cast<uint64_t>(n);
    }
    char buf[1 << 16];
    for (;;) { // the rest (or all of it where the kernel cannot copy) by reads and writes
        PB_ASSIGN(size_t n, read_some(in, buf, sizeof buf));
        if (n == 0) return {};
        PB_TRY(write_all(out, std::string_view(buf, n)));
    }
}

Status PendingFile::open(uint32_t perms) {
    fd_.reset();
    if (!temp_.empty()) (void)dir_.remove_file(std::exchange(temp_, {}));
    if (name_.empty() || name_ == "." || name_ == ".." || name_.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return Error::from_errno(EINVAL);
    if (!dir_.valid()) {
        PB_ASSIGN(dir_, Dir::open(folder_path_));
    }
    const auto mode = static_cast<mode_t>(perms);
    // A nameless file gets its name through /proc/self/fd on commit.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd = ::openat(dir_.fd().get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_ = Fd(fd);
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_system_error();
    }
    // This file system has no nameless files: a named one, created
    // exclusively and never through a link.
    for (int tries = 0; tries < 100; ++tries) {
        auto name = temp_name();
        int fd = ::openat(dir_.fd().get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            fd_ = Fd(fd);
            temp_ = std::move(name);
            return {};
        }
        if (errno != EEXIST) return last_system_error();
    }
    return Error::from_errno(EEXIST);
}

Status PendingFile::commit() {
    PB_TRY(fs::sync(fd_));
    if (temp_.empty()) {
        // Name the nameless file first; a kill between here and the rename is
        // the only moment that can leave a temporary behind.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int tries = 0; tries < 100 && temp_.empty(); ++tries) {
            auto name = temp_name();
            if (::linkat(AT_FDCWD, self.c_str(), dir_.fd().get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temp_ = std::move(name);
            else if (errno != EEXIST) return last_system_error();
        }
        if (temp_.empty()) return Error::from_errno(EEXIST);
    }
    if (auto err = rename_at(dir_, temp_, dir_, name_)) return Error::from_system(err);
    temp_.clear();
    fd_.reset();
    // The rename is done; a failed flush of the folder changes nothing.
    (void)dir_.sync();
    return {};
}

namespace detail {

namespace {
// Nameless files get their name through /proc (linkat with AT_EMPTY_PATH
// needs a privilege).
std::string proc_fd_path(const Fd& f) { return "/proc/self/fd/" + std::to_string(f.get()); }
} // namespace

Result<Fd> create_nameless(const stdfs::path& dir, uint32_t perms) {
    if (has_nul(dir)) return nul_error();
    if (::access("/proc/self/fd", X_OK) != 0) return Fd();
    int fd = -1;
    if (int e = detail::injected_fault("create_nameless", dir)) errno = e;
    else fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(perms));
    if (fd >= 0) return Fd(fd);
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Fd();
    return last_system_error();
}

std::error_code link_nameless(const Fd& f, const stdfs::path& p) {
    if (has_nul(p)) return nul_code();
    if (::linkat(AT_FDCWD, proc_fd_path(f).c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
    return {};
}

// Files without a name serve instead (create_nameless).
Result<Fd> create_fleeting(const stdfs::path&, uint32_t) { return Fd(); }
std::error_code keep_file(const Fd&) { return {}; }

} // namespace detail

Result<Staging> Staging::make(const stdfs::path& parent, std::string_view prefix) {
    (void)create_dirs(parent); // a failure shows in the folder's own creation
    std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return last_system_error();
    Staging s;
    s.dir_ = tmpl;
    return s;
}

Result<Fd> try_lock_exclusive(const stdfs::path& p) {
    if (has_nul(p)) return nul_error();
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return last_system_error();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EWOULDBLOCK) return Fd();
    return last_system_error();
}

int64_t process_id() { return static_cast<int64_t>(::getpid()); }

bool process_running(int64_t pid) {
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool folder_in_use(const std::error_code&) { return false; }
bool file_in_use(const std::error_code&) { return false; }

} // namespace pb::fs

#endif
