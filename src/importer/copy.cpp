// The copy phase: one shared index hands out single files to 2..12 threads.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "core/fs.hpp"
#include "importer/importer.hpp"
#include "platform/sysinfo.hpp"
#include "progress/progress.hpp"

namespace pb::importer {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

using fs::Fd;

std::atomic<bool> g_no_openat2{false};

} // namespace

int open_beneath_by_parts(int root_fd, const std::string& rel) {
    int dir = root_fd;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        int next = ::openat(dir, part.c_str(), slash == std::string::npos ? kReadFlags : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        if (dir != root_fd) ::close(dir);
        if (next < 0 || slash == std::string::npos) {
            errno = err;
            return next;
        }
        dir = next;
        start = slash + 1;
    }
}

namespace {

// The destination's folder, made with every missing ancestor.
Status make_parent(const stdfs::path& dest, std::string& last_made) {
    auto parent = dest.parent_path();
    if (parent.native() == last_made) return {};
    std::error_code ec;
    stdfs::create_directories(parent, ec);
    if (ec) return Error::from_system(ec);
    last_made = parent.native();
    return {};
}

Status copy_one(int root_fd, const FileCopy& f, std::string& last_made) {
    PB_TRY(make_parent(f.dest, last_made));
    Fd in(open_beneath(root_fd, f.rel));
    if (!in.ok()) return Error::from_errno(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    Fd out(::open(f.dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (!out.ok()) return Error::from_errno(errno);
    return fs::copy_fd(in.get(), out.get(), static_cast<uint64_t>(st.st_size));
}

} // namespace

int open_beneath(int root_fd, const std::string& rel) {
    if (!g_no_openat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = kReadFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // Kernels before 5.6, or a sandbox that refuses the call.
        g_no_openat2.store(true, std::memory_order_relaxed);
    }
    return open_beneath_by_parts(root_fd, rel);
}

unsigned copy_thread_count(uint64_t cpus) {
    if (cpus == 0) return 4;
    return static_cast<unsigned>(std::clamp<uint64_t>(cpus, 2, 12));
}

void for_each_parallel(size_t n, unsigned threads, const std::function<void(unsigned, size_t)>& fn) {
    std::atomic<size_t> next{0};
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (size_t i; (i = next.fetch_add(1)) < n;) fn(t, i);
        });
    // every thread has ended when the pool goes
}

CopyResult copy_parallel(const SourceFolder& src, const FileList& files, Progress& progress, unsigned threads) {
    if (threads == 0) threads = copy_thread_count(platform::available_cpus());
    std::atomic<uint64_t> copied{0};
    std::mutex errors_m;
    std::vector<std::string> errors;
    // The last folder each thread made, so a run of files in one folder makes it once.
    std::vector<std::string> last_made(threads);
    for_each_parallel(files.size(), threads, [&](unsigned worker, size_t i) {
        auto st = copy_one(src.fd(), files[i], last_made[worker]);
        if (st) {
            copied.fetch_add(1);
        } else {
            auto text = path_text(src.path() / files[i].rel) + ": " + st.error().to_string();
            std::lock_guard g(errors_m);
            errors.push_back(std::move(text));
        }
        progress.tick();
    });
    return {copied.load(), std::move(errors)};
}

} // namespace pb::importer
