#include "paths/archive.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "platform/process.hpp"

namespace pb::archive {
namespace {

using platform::UniqueFd;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Error zip_error(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    Error out(zip_error_strerror(&e));
    zip_error_fini(&e);
    return out;
}

// Only plain files: a link, folder or device entry is never created. A Unix
// mode without file-type bits (0600 from some zip writers) is a plain file, as
// Info-ZIP reads it.
bool is_regular_entry(zip_t* za, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return true;
    mode_t mode = attr >> 16;
    return (mode & S_IFMT) == 0 || S_ISREG(mode);
}

// Opens (making it when missing) each folder of `rel` below `root`, never
// following a link.
Result<UniqueFd> open_parent(int root, const stdfs::path& rel) {
    UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return Error::from_errno(errno);
    for (const auto& comp : rel.parent_path()) {
        if (::mkdirat(dir.get(), comp.c_str(), 0755) != 0 && errno != EEXIST) return Error::from_errno(errno);
        UniqueFd next(::openat(dir.get(), comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return Error::from_errno(errno);
        dir = std::move(next);
    }
    return dir;
}

Status write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Error::from_errno(errno);
        data += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

Status copy_entry(zip_t* za, zip_uint64_t i, int root, const stdfs::path& rel) {
    PB_ASSIGN(UniqueFd dir, open_parent(root, rel));
    std::string leaf = rel.filename().string();
    if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return Error::from_errno(errno);
    UniqueFd out(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) return Error::from_errno(errno);
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za, i, 0));
    if (!in) return zip_error(zip_error_code_zip(zip_get_error(za)));
    char buf[8192];
    for (;;) {
        zip_int64_t got = zip_fread(in.get(), buf, sizeof buf);
        if (got < 0) return Error(zip_file_strerror(in.get())); // damaged data or a checksum mismatch
        if (got == 0) break;
        PB_TRY(write_all(out.get(), buf, static_cast<size_t>(got)));
    }
    return {};
}

} // namespace

Result<UnpackStats> unpack(const stdfs::path& zip, const stdfs::path& dest,
                           const std::function<bool(std::string_view name)>& want) {
    const std::string opening = fmt::format("opening {}", zip.string());
    // Non-blocking open and a kind check: a FIFO in its place must not hang us.
    int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::from_errno(errno).context(opening);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error("not a regular file").context(opening);
    }
    int zerr = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &zerr));
    if (!za) {
        ::close(fd);
        return zip_error(zerr).context(opening);
    }
    UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return Error::from_errno(errno).context(fmt::format("opening {}", dest.string()));

    UnpackStats stats;
    zip_int64_t n = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t k = 0; k < n; ++k) {
        auto i = static_cast<zip_uint64_t>(k);
        const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
        if (!raw) return zip_error(zip_error_code_zip(zip_get_error(za.get()))).context(opening);
        std::string_view name(raw);
        if (name.empty() || name.back() == '/' || name.back() == '\\' || !want(name)) continue;
        auto rel = safe_join(stdfs::path(), name);
        if (!rel || !is_regular_entry(za.get(), i)) {
            ++stats.skipped;
            continue;
        }
        PB_TRY_CTX(copy_entry(za.get(), i, root.get(), *rel), fmt::format("unpacking {} from {}", name, zip.string()));
        ++stats.written;
    }
    return stats;
}

} // namespace pb::archive
