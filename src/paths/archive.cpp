#include "paths/archive.hpp"

#include <vector>
#include <zip.h>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::archive {
namespace {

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
    // The Unix file type bits of the entry's mode (the zip format's own values):
    // none given, or a regular file.
    constexpr zip_uint32_t kTypeMask = 0170000, kRegular = 0100000;
    zip_uint32_t type = (attr >> 16) & kTypeMask;
    return type == 0 || type == kRegular;
}

Status copy_entry(zip_t* za, zip_uint64_t i, const fs::Dir& root, const stdfs::path& rel) {
    // Each folder of `rel` below `root` opened (made when missing), never
    // through a link. (No "." for the root itself: Windows opens no such name.)
    fs::Dir sub;
    const fs::Dir* dir = &root;
    for (const auto& comp : rel.parent_path()) {
        const auto name = fs::path_to_utf8(comp);
        PB_TRY(dir->make_dir(name));
        PB_ASSIGN(sub, dir->open_dir(name));
        dir = &sub;
    }
    const std::string leaf = fs::path_to_utf8(rel.filename());
    if (auto err = dir->remove_file(leaf); err && err != std::errc::no_such_file_or_directory)
        return Error::from_system(err);
    PB_ASSIGN(fs::Fd out, dir->create_file(leaf, 0644, false));
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za, i, 0));
    if (!in) return zip_error(zip_error_code_zip(zip_get_error(za)));
    char buf[8192];
    for (;;) {
        zip_int64_t got = zip_fread(in.get(), buf, sizeof buf);
        if (got < 0) return Error(zip_file_strerror(in.get())); // damaged data or a checksum mismatch
        if (got == 0) break;
        PB_TRY(fs::write_all(out, std::string_view(buf, static_cast<size_t>(got))));
    }
    return {};
}

} // namespace

Result<UnpackStats> unpack(const stdfs::path& zip, const stdfs::path& dest,
                           const std::function<bool(std::string_view name)>& want) {
    const std::string opening = fmt::format("opening {}", fs::path_to_utf8(zip));
    // Non-blocking open and a kind check: a FIFO in its place must not hang us.
    auto file = fs::open_regular(zip);
    if (!file) {
        // A folder in its place reads as any other thing that is not a file.
        if (fs::kind_of(zip, fs::Follow::Yes) == fs::Kind::Dir) return Error("not a regular file").context(opening);
        return std::move(file).error().context(opening);
    }
    int fd = fs::to_crt_fd(std::move(*file));
    int zerr = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd, ZIP_RDONLY, &zerr));
    if (!za) {
        fs::close_crt_fd(fd);
        return zip_error(zerr).context(opening);
    }
    auto root = fs::Dir::open(dest, fs::Follow::No);
    if (!root) return std::move(root).error().context(fmt::format("opening {}", fs::path_to_utf8(dest)));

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
        PB_TRY_CTX(copy_entry(za.get(), i, *root, *rel), fmt::format("unpacking {} from {}", name, fs::path_to_utf8(zip)));
        ++stats.written;
    }
    return stats;
}

} // namespace pb::archive
