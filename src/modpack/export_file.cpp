// The export's output file: checked target, pending file, libzip writing into
// it, and the final rename.
#include "modpack/export_file.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "paths/paths.hpp"
#include "platform/os_constants.hpp"

namespace pb::modpack {

namespace {

// Where the target's file is: its folder and its name there, links
// followed, the folder held open from here to the rename.
struct Place {
    fs::Dir folder;
    std::string name;
    std::optional<fs::Info> existing; // a regular file there now
};

bool on_windows() { return platform::host_os().os_name == platform::windows_os().os_name; }

// The folder the target names and the name in it, links followed: a link
// at the target's place is followed to the file it names. A link to nothing
// is refused, never written through: the pack would land wherever the link
// points, a name the player never chose.
Result<std::pair<stdfs::path, stdfs::path>> resolve_target(const stdfs::path& target) {
    if (target.native().find(stdfs::path::value_type('\0')) != stdfs::path::string_type::npos)
        return Error::from_errno(EINVAL);
    if (on_windows() && names_a_stream(fs::path_to_utf8(target)))
        return Error("a file name cannot contain ':'; choose another name");
    const stdfs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return Error::from_errno(EISDIR);
    PB_ASSIGN(stdfs::path folder, fs::canonical(target.has_parent_path() ? target.parent_path() : "."));
    if (fs::kind_of(folder / name) == fs::Kind::Link) {
        auto p = fs::canonical(folder / name);
        if (!p && p.error().missing()) {
            std::string to;
            if (auto written = fs::read_link(folder / name))
                to = " (to " + fs::path_to_utf8(*written) + ", which does not exist)";
            return Error("that name is a broken link" + to + "; choose another name");
        }
        if (!p) return std::move(p).error();
        return std::pair{p->parent_path(), p->filename()};
    }
    return std::pair{folder, name};
}

// The target's folder, held open, and what is there now: a regular file or
// nothing. Only its kind is looked at: a FIFO is never opened. The data
// folder holds the launcher's own records and game files: an export written
// there would replace one of them. The check is made on the folder held,
// which is the one the pack is written into, whatever its path becomes.
Result<Place> place_of(const stdfs::path& target) {
    PB_ASSIGN(auto resolved, resolve_target(target));
    Place place;
    PB_ASSIGN(place.folder, fs::Dir::open(resolved.first, fs::Follow::Yes));
    place.name = fs::path_to_utf8(resolved.second);
    auto found = place.folder.probe(place.name, fs::Follow::No);
    if (!found && !found.error().missing()) return std::move(found).error();
    if (found && found->kind == fs::Kind::Dir) return Error::from_errno(EISDIR);
    if (found && found->kind != fs::Kind::File) return Error("not a regular file");
    if (auto root = fs::Dir::open(data_root(), fs::Follow::Yes)) {
        PB_ASSIGN(bool inside, place.folder.is_within(*root));
        if (inside) return Error("that is inside the launcher's data folder; choose a place outside it");
    }
    if (found) place.existing = *found;
    return place;
}

fs::Whence whence_of(int whence) {
    return whence == SEEK_CUR ? fs::Whence::Current : whence == SEEK_END ? fs::Whence::End : fs::Whence::Start;
}

} // namespace

bool names_a_stream(std::string_view path) {
    // The long and device forms' prefix ("\\?\", "\\.\"), then a drive ("C:").
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 4 && separator(path[0]) && separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
        separator(path[3]))
        path.remove_prefix(4);
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':') path.remove_prefix(2);
    return path.find(':') != std::string_view::npos;
}

Result<std::unique_ptr<ExportFile>> ExportFile::open(const stdfs::path& target) {
    const std::string creating = "creating " + fs::path_to_utf8(target);
    PB_ASSIGN_CTX(Place place, place_of(target), creating);
    const auto existing = place.existing;
    std::unique_ptr<ExportFile> f(new ExportFile(std::move(place.folder), std::move(place.name)));
    f->target_ = target;
    // A file that is replaced keeps its permissions.
    const uint32_t mode = existing ? (existing->mode & 0777) : 0644;
    PB_TRY_CTX(f->file_.open(mode), creating);
    if (existing) (void)fs::set_mode(f->file_.fd(), mode); // the mask may have narrowed it
    return f;
}

ExportFile::~ExportFile() { zip_error_fini(&error_); }

zip_int64_t ExportFile::fail(int code, int err) {
    zip_error_set(&error_, code, err);
    return -1;
}

// A write-only libzip source over the pending file. libzip writes the whole
// archive through it on zip_close (entries, then the central directory).
zip_int64_t ExportFile::callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* f = static_cast<ExportFile*>(self);
    const fs::Fd& fd = f->file_.fd();
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_BEGIN_WRITE: {
        auto err = fs::truncate(fd, 0);
        if (!err) err = fs::seek(fd, 0, fs::Whence::Start);
        return err ? f->fail(ZIP_ER_WRITE, err.value()) : 0;
    }
    case ZIP_SOURCE_WRITE:
        if (auto err = fs::write_all_code(fd, std::string_view(static_cast<const char*>(data), len)))
            return f->fail(ZIP_ER_WRITE, err.value());
        return static_cast<zip_int64_t>(len);
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &f->error_);
        if (!args) return -1;
        if (auto err = fs::seek(fd, args->offset, whence_of(args->whence))) return f->fail(ZIP_ER_SEEK, err.value());
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        uint64_t at = 0;
        if (auto err = fs::seek(fd, 0, fs::Whence::Current, &at)) return f->fail(ZIP_ER_TELL, err.value());
        return static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        return 0; // the pending file is flushed when it is given its name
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

Status ExportFile::commit() { return file_.commit().context("creating " + fs::path_to_utf8(target_)); }

} // namespace pb::modpack
