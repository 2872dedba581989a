#include "core/fs.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <fmt/format.h>

namespace pb::fs {

namespace {
std::atomic<uint64_t> g_tmp_counter{0};

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}
} // namespace

Status write_atomic(const stdfs::path& target, std::string_view content, std::string_view tmp_suffix,
                    bool rename_context) {
    std::error_code ec;
    auto parent = target.parent_path();
    if (!parent.empty()) {
        stdfs::create_directories(parent, ec);
        if (ec) return Error::from_system(ec);
    }
    auto stem = target.filename().string();
    // Drop the target's own extension when the suffix repeats it ("a.json" -> "a.<n>.json.tmp").
    auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
    auto tmp = parent / fmt::format("{}.{}-{}{}", stem, ::getpid(), g_tmp_counter.fetch_add(1), tmp_suffix);

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Error::from_errno(errno);
    auto st = write_all(fd, content);
    if (st && ::fsync(fd) != 0) st = Error::from_errno(errno);
    if (::close(fd) != 0 && st) st = Error::from_errno(errno);
    if (!st) {
        // A half-written temporary file must not stay beside the target.
        ::unlink(tmp.c_str());
        return st;
    }

    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        auto e = Error::from_errno(errno);
        ::unlink(tmp.c_str());
        if (!rename_context) return e;
        return std::move(e).context(fmt::format("saving {}", target.string()));
    }
    int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::unique_lock<std::mutex> lock_key(const std::string& key) {
    static std::mutex table_mutex;
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
    std::mutex* m;
    {
        std::lock_guard g(table_mutex);
        auto& slot = table[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

stdfs::path keep_aside(const stdfs::path& p) {
    std::error_code ec;
    if (!stdfs::exists(stdfs::symlink_status(p, ec))) return {};
    auto aside = p;
    aside += fmt::format(".bad-{}", unix_now());
    for (int i = 1; stdfs::exists(stdfs::symlink_status(aside, ec)); ++i) {
        aside = p;
        aside += fmt::format(".bad-{}-{}", unix_now(), i);
    }
    stdfs::rename(p, aside, ec);
    return ec ? stdfs::path{} : aside;
}

Result<std::string> read_file(const stdfs::path& p) {
    // Opened without blocking so a FIFO or device in place of a stored file
    // cannot hold the caller; only regular files are read.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::from_errno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? Error::from_errno(EISDIR) : Error("not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Error::from_errno(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Status copy_fd(int in, int out, uint64_t size) {
    while (size > 0) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) return {}; // the file shrank while copied
        size -= static_cast<uint64_t>(n);
    }
    char buf[1 << 16];
    for (;;) { // the rest (or all of it where the kernel cannot copy) by reads and writes
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) return {};
        PB_TRY(write_all(out, std::string_view(buf, static_cast<size_t>(n))));
    }
}

int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
int64_t unix_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void remove_tree_quiet(const stdfs::path& p) {
    // std::filesystem::remove_all does not follow symbolic links: a link is
    // removed, never what it points at.
    std::error_code ec;
    stdfs::remove_all(p, ec);
}

Result<std::vector<DirEntry>> list_dir_at(int dirfd) {
    int fd = ::dup(dirfd);
    if (fd < 0) return Error::from_errno(errno);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        return Error::from_errno(err);
    }
    ::rewinddir(d); // the duplicate shares the original's position
    std::vector<DirEntry> out;
    errno = 0;
    while (auto* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        unsigned char t = e->d_type;
        if (t == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        out.push_back({std::string(n), t});
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return Error::from_errno(err);
    return out;
}

} // namespace pb::fs
