// The modpack archive reader over libzip, reading from the file.
#include "modpack/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace pb::modpack {

namespace {

constexpr const char* INDEX_NAME = "modrinth.index.json";
constexpr size_t CHUNK = 64 * 1024;

std::string zip_code_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

// Opens a regular file for reading without blocking on a FIFO.
Result<int> open_regular(const stdfs::path& path) {
    if (path.native().find('\0') != std::string::npos) return Error::from_errno(EINVAL);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::from_errno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error::from_errno(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// One open entry, closed on every path.
struct EntryFile {
    zip_file_t* f = nullptr;
    ~EntryFile() {
        if (f) zip_fclose(f);
    }
    Error error() const { return Error(zip_error_strerror(zip_file_get_error(f))); }
};

// A temporary sibling created exclusively; never follows a link.
struct TempFile {
    stdfs::path path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

Status make_temp(const stdfs::path& target, TempFile& t) {
    static std::atomic<uint64_t> counter{0};
    for (int tries = 0; tries < 100; ++tries) {
        stdfs::path p = target;
        p += fmt::format(".{}-{}.pbtmp", ::getpid(), counter.fetch_add(1));
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            t.path = std::move(p);
            t.fd = fd;
            return {};
        }
        if (errno != EEXIST) return Error::from_errno(errno);
    }
    return Error::from_errno(EEXIST);
}

Status write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

} // namespace

std::string unpack_cap_message(uint64_t limit) {
    return fmt::format("modpack overrides unpack to more than {} bytes; refusing to unpack them", limit);
}

Result<Archive> Archive::open(const stdfs::path& path, const Limits& limits) {
    PB_ASSIGN_CTX(int fd, open_regular(path), "reading " + path.string());
    int code = 0;
    zip_t* z = zip_fdopen(fd, 0, &code);
    if (!z) {
        ::close(fd);
        return Error(zip_code_text(code)).context("not a valid .mrpack (zip) file");
    }
    zip_int64_t n = zip_get_num_entries(z, 0);
    Archive a(z, n < 0 ? 0 : static_cast<uint64_t>(n), limits);
    if (a.count_ > limits.max_entries)
        return Error(fmt::format("modpack archive has {} entries; at most {} are accepted", a.count_,
                                 limits.max_entries));
    return a;
}

Archive::Archive(Archive&& o) noexcept : zip_(o.zip_), count_(o.count_), limits_(o.limits_) { o.zip_ = nullptr; }

Archive& Archive::operator=(Archive&& o) noexcept {
    if (this != &o) {
        if (zip_) zip_discard(zip_);
        zip_ = o.zip_, count_ = o.count_, limits_ = o.limits_;
        o.zip_ = nullptr;
    }
    return *this;
}

Archive::~Archive() {
    if (zip_) zip_discard(zip_); // read only: nothing to write back
}

Error Archive::zip_error(std::string_view what) const {
    return Error(zip_error_strerror(zip_get_error(zip_))).context(std::string(what));
}

std::string Archive::name(uint64_t i) const {
    const char* n = zip_get_name(zip_, i, ZIP_FL_ENC_RAW);
    return n ? n : "";
}

uint64_t Archive::declared_size(uint64_t i) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

Result<std::string> Archive::read_index() {
    zip_int64_t i = zip_name_locate(zip_, INDEX_NAME, ZIP_FL_ENC_RAW);
    if (i < 0) return zip_error("modrinth.index.json missing");
    uint64_t declared = declared_size(static_cast<uint64_t>(i));
    auto too_large = [&] {
        return Error(fmt::format("modrinth.index.json is larger than {} bytes", limits_.max_index_bytes));
    };
    if (declared > limits_.max_index_bytes) return too_large();
    EntryFile e{zip_fopen_index(zip_, static_cast<uint64_t>(i), 0)};
    if (!e.f) return zip_error("modrinth.index.json missing");
    std::string text;
    text.reserve(declared);
    char buf[CHUNK];
    for (;;) {
        zip_int64_t n = zip_fread(e.f, buf, sizeof buf);
        if (n < 0) return e.error();
        if (n == 0) break;
        if (text.size() + static_cast<uint64_t>(n) > limits_.max_index_bytes) return too_large();
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

Status Archive::extract(uint64_t index, const stdfs::path& target, uint64_t& budget) {
    std::error_code ec;
    stdfs::create_directories(target.parent_path(), ec);
    if (ec) return Error::from_system(ec);
    EntryFile e{zip_fopen_index(zip_, index, 0)};
    if (!e.f) return Error(zip_error_strerror(zip_get_error(zip_)));
    TempFile tmp;
    PB_TRY(make_temp(target, tmp));
    std::unique_ptr<char[]> buf(new char[CHUNK]);
    for (;;) {
        zip_int64_t n = zip_fread(e.f, buf.get(), CHUNK);
        if (n < 0) return e.error();
        if (n == 0) break;
        if (static_cast<uint64_t>(n) > budget) return Error(unpack_cap_message(limits_.max_unpacked_bytes));
        budget -= static_cast<uint64_t>(n);
        PB_TRY(write_all(tmp.fd, buf.get(), static_cast<size_t>(n)));
    }
    int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) return Error::from_errno(errno);
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) return Error::from_errno(errno);
    tmp.keep = true;
    return {};
}

} // namespace pb::modpack
