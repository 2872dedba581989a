// The modpack archive reader over libzip, reading from the file.
#include "modpack/archive.hpp"

#include <zip.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"

namespace pb::modpack {

namespace {

constexpr const char* INDEX_NAME = "modrinth.index.json";
// Read size for both the index and extraction.
constexpr size_t CHUNK = 64 * 1024;

std::string zip_code_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

// Opens a regular file for reading without blocking on a FIFO; anything but
// a file or folder is "Invalid argument".
Result<fs::Fd> open_regular(const stdfs::path& path) {
    auto f = fs::open_regular(path);
    // Only a failed open of a path whose kind is Other becomes EINVAL; any other failure keeps the
    // file layer's error.
    if (!f && fs::kind_of(path, fs::Follow::Yes) == fs::Kind::Other) return Error::from_errno(EINVAL);
    return f;
}

// One open entry, closed on every path.
struct EntryFile {
    zip_file_t* f = nullptr;
    ~EntryFile() {
        if (f) zip_fclose(f);
    }
    Error error() const { return Error(zip_error_strerror(zip_file_get_error(f))); }
};

} // namespace

std::string unpack_cap_message(uint64_t limit) {
    return fmt::format("modpack overrides unpack to more than {} bytes; refusing to unpack them", limit);
}

Result<Archive> Archive::open(const stdfs::path& path, const Limits& limits) {
    PB_ASSIGN_CTX(fs::Fd file, open_regular(path), "reading " + fs::path_to_utf8(path));
    // On success the descriptor belongs to the archive and is closed when the archive is
    // discarded; on failure it is closed here.
    int fd = fs::to_crt_fd(std::move(file));
    int code = 0;
    zip_t* z = zip_fdopen(fd, 0, &code);
    if (!z) {
        fs::close_crt_fd(fd);
        return Error(zip_code_text(code)).context("not a valid .mrpack (zip) file");
    }
    zip_int64_t n = zip_get_num_entries(z, 0);
    // A negative count is taken as 0. The entry cap is tested after `a` exists, so the early
    // return destroys it and discards the archive.
    Archive a(z, n < 0 ? 0 : static_cast<uint64_t>(n), limits);
    if (a.count_ > limits.max_entries)
        return Error(fmt::format("modpack archive has {} entries; at most {} are accepted", a.count_,
                                 limits.max_entries));
    return a;
}

// The source is left with no handle, so only one object ever discards it.
Archive::Archive(Archive&& o) noexcept : zip_(o.zip_), count_(o.count_), limits_(o.limits_) { o.zip_ = nullptr; }

Archive& Archive::operator=(Archive&& o) noexcept {
    if (this != &o) {
        // The handle already held is discarded before the other one is taken over.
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
    // Gives "" when libzip has no name, so callers cannot tell an empty name from a failure.
    return n ? n : "";
}

uint64_t Archive::declared_size(uint64_t i) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // Gives 0 when the stat fails or the size is unknown. read_index then reserves nothing but
    // still caps the bytes it reads.
    if (zip_stat_index(zip_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

Result<std::string> Archive::read_index() {
    // Looked up with the raw encoding flag, matching how name() reports entries.
    zip_int64_t i = zip_name_locate(zip_, INDEX_NAME, ZIP_FL_ENC_RAW);
    if (i < 0) return zip_error("modrinth.index.json missing");
    uint64_t declared = declared_size(static_cast<uint64_t>(i));
    auto too_large = [&] {
        return Error(fmt::format("modrinth.index.json is larger than {} bytes", limits_.max_index_bytes));
    };
    // The declared size is only a first check; the bytes actually read are counted as well, since
    // the declaration may understate them.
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
        // Tested before appending, so text never exceeds max_index_bytes, whatever the entry
        // declared.
        if (text.size() + static_cast<uint64_t>(n) > limits_.max_index_bytes) return too_large();
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

Status Archive::extract(uint64_t index, const stdfs::path& target, uint64_t& budget) {
    // Parent folders are created first and remain if the entry later fails.
    PB_TRY(fs::create_dirs(target.parent_path()));
    EntryFile e{zip_fopen_index(zip_, index, 0)};
    if (!e.f) return Error(zip_error_strerror(zip_get_error(zip_)));
    // Through a temporary sibling: a failed entry leaves nothing under its name.
    auto fill = [&](const fs::Fd& out) -> Status {
        std::unique_ptr<char[]> buf(new char[CHUNK]);
        for (;;) {
            zip_int64_t n = zip_fread(e.f, buf.get(), CHUNK);
            if (n < 0) return e.error();
            if (n == 0) return {};
            // The budget is shared across calls and lowered chunk by chunk. With 100 KiB left, a
            // first 64 KiB chunk leaves 36 KiB and the next full chunk fails the entry. The
            // message names max_unpacked_bytes, not what remained, and bytes counted before the
            // failure are not given back.
            if (static_cast<uint64_t>(n) > budget) return Error(unpack_cap_message(limits_.max_unpacked_bytes));
            budget -= static_cast<uint64_t>(n);
            PB_TRY(fs::write_all(out, std::string_view(buf.get(), static_cast<size_t>(n))));
        }
    };
    return fs::write_atomic_with(target, fill, ".pbtmp", false, false);
}

} // namespace pb::modpack
