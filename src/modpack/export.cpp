// An instance written as a pack: catalogue content listed by address and
// digests, everything else and the ticked items packed under "overrides/".
#include <zip.h>

#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "app/version.hpp"
#include "core/fs.hpp"
#include "instances/instance.hpp"
#include "core/text.hpp"
#include "modpack/export_file.hpp"
#include "modpack/index.hpp"
#include "modpack/modpack.hpp"
#include "paths/paths.hpp"

namespace pb::modpack {

namespace {

// add_file refuses files of this size or larger, since entries are written without the large-file
// option.
constexpr uint64_t ZIP32_LIMIT = 0xFFFFFFFFull;
// Year offset 0, month 1, day 1 in the DOS date fields, the earliest date the format holds. With
// time 0, every entry gets the same fixed timestamp, whatever the file times.
constexpr zip_uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;
// A regular file with mode 0644, as the Unix mode bits of a zip entry.
constexpr zip_uint32_t kRegularFile0644 = 0100644;

using Visited = std::set<fs::FileId>;

// Entries are added as UTF-8, so a file name that is not valid UTF-8 is re-encoded.
std::string text_name(const stdfs::path& p) {
    std::string s = fs::path_to_utf8(p.filename());
    if (utf8_valid(s)) return s;
    return unicode::encode(unicode::decode(s));
}

// A link is followed only when it resolves inside the root.
bool followable(const stdfs::path& root, const stdfs::path& p) {
    // A missing path is skipped; files, folders and other kinds pass, and links pass only when
    // ensure_inside accepts them.
    auto kind = fs::kind_of(p);
    if (kind == fs::Kind::None) return false;
    if (kind != fs::Kind::Link) return true;
    return ensure_inside(root, p).ok();
}

void collect(const stdfs::path& root, const stdfs::path& path, const std::string& name, OverrideList& list,
             Visited& visited) {
    if (!followable(root, path)) return;
    auto info = fs::probe(path, fs::Follow::Yes);
    if (!info) return;
    if (info->kind == fs::Kind::File) {
        list.emplace_back(name, path);
        return;
    }
    // Each folder is entered at most once per collection, keyed by its file id, so a link loop
    // ends. Kinds other than files and folders, and folders that cannot be listed, add nothing.
    if (info->kind != fs::Kind::Dir || !visited.insert(info->id).second) return;
    auto listed = fs::list_dir(path);
    if (!listed) return;
    for (const auto& e : *listed) {
        const auto child = path / fs::path_from_utf8(e.name);
        // Child names are built with "/" whatever the platform separator is.
        collect(root, child, name + "/" + text_name(child), list, visited);
    }
}

std::string trim_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::optional<uint64_t> regular_size(const stdfs::path& p) {
    auto info = fs::probe(p, fs::Follow::Yes);
    if (!info || info->kind != fs::Kind::File) return std::nullopt;
    return info->size;
}

// Fills `files` and the override list from the instance's content.
Status content_step(const Instance& inst, const stdfs::path& game, std::vector<PackFile>& files,
                    OverrideList& list) {
    for (const auto& e : inst.content) {
        // Disabled entries and datapacks are left out of the pack entirely.
        if (!e.enabled || e.kind == "datapack") continue;
        std::string name = fmt::format("{}/{}", instances::content_folder(e.kind), e.filename);
        PB_ASSIGN(stdfs::path file, instances::content_path(inst.id, e));
        // Listed by address only when both digests exist and the address passes
        // is_allowed_download. fileSize prefers the size on disk, then the recorded size, then 0.
        if (e.sha1 && e.sha512 && e.downloadUrl && is_allowed_download(*e.downloadUrl)) {
            PackFile f;
            f.path = name;
            f.hashes = {{"sha512", *e.sha512}, {"sha1", *e.sha1}};
            f.downloads = {*e.downloadUrl};
            f.fileSize = regular_size(file).value_or(e.size.value_or(0));
            files.push_back(std::move(f));
            continue;
        }
        // A folder resource or shader pack is packed whole.
        collect_override_files(game, file, name, list);
    }
    return {};
}

// The archive under construction; closing writes it into the export file.
class Writer {
public:
    explicit Writer(zip_t* z) : z_(z) {}
    // Discards the archive unless close succeeded, so nothing partial is written.
    ~Writer() {
        if (z_) zip_discard(z_);
    }
    Status add_buffer(const std::string& name, const std::string& data) {
        // libzip reads this buffer when the archive is closed, so `data` must outlive close(); the
        // index text in write_archive does.
        zip_source_t* src = zip_source_buffer(z_, data.data(), data.size(), 0);
        if (!src) return error();
        return add(name, src);
    }
    Status add_file(const std::string& name, const stdfs::path& path) {
        PB_ASSIGN(auto info, fs::probe(path, fs::Follow::Yes));
        if (info.size >= ZIP32_LIMIT) return Error("Large file option has not been set");
        zip_source_t* src = zip_source_file(z_, fs::path_to_utf8(path).c_str(), 0, -1);
        if (!src) return error();
        return add(name, src);
    }
    Status close() {
        // z_ is cleared only on success, leaving a failed archive for the destructor to discard.
        if (zip_close(z_) != 0) return error();
        z_ = nullptr;
        return {};
    }

private:
    Error error() const { return Error(zip_error_strerror(zip_get_error(z_))); }
    Status add(const std::string& name, zip_source_t* src) {
        zip_int64_t i = zip_file_add(z_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            // zip_file_add did not take the source, so it is freed here. A name already present
            // gives the "Duplicate filename" error.
            zip_source_free(src);
            if (zip_error_code_zip(zip_get_error(z_)) == ZIP_ER_EXISTS)
                return Error(fmt::format("Duplicate filename: {}", name)).context("invalid Zip archive");
            return error();
        }
        auto idx = static_cast<zip_uint64_t>(i);
        // Every entry gets deflate level 6, the fixed timestamp, and Unix mode 0644 in the high 16
        // bits of its external attributes.
        if (zip_set_file_compression(z_, idx, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(z_, idx, 0, DOS_DATE_1980_01_01, 0) != 0 ||
            zip_file_set_external_attributes(z_, idx, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) != 0)
            return error();
        return {};
    }
    zip_t* z_;
};

// The archive appears at the target only when it is complete: a failure
// leaves no file, and an existing one unchanged.
Status write_archive(const stdfs::path& target, const std::string& index_text, const OverrideList& list) {
    PB_ASSIGN(auto file, ExportFile::open(target));
    zip_error_t err;
    zip_error_init(&err);
    zip_t* z = file->start_archive(&err);
    if (!z) {
        Error e(zip_error_strerror(&err));
        zip_error_fini(&err);
        return e.context("creating " + fs::path_to_utf8(target));
    }
    zip_error_fini(&err);
    Writer w(z);
    // The index is added first, then each collected file under "overrides/". commit runs only
    // after close has written everything.
    PB_TRY(w.add_buffer("modrinth.index.json", index_text));
    for (const auto& [name, path] : list) PB_TRY(w.add_file("overrides/" + name, path));
    PB_TRY(w.close());
    return file->commit();
}

} // namespace

void collect_override_files(const stdfs::path& root, const stdfs::path& path, const std::string& name,
                            OverrideList& list) {
    // Each call starts a fresh visited set, so a folder reached through two include items is
    // collected twice and the second add fails as a duplicate name.
    Visited visited;
    collect(root, path, name, list, visited);
}

Status export_mrpack(std::string_view instance_id, const stdfs::path& target, std::string_view version_name,
                     const std::vector<std::string>& include) {
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_ASSIGN(stdfs::path game, instances::game_dir(inst.id));
    Index x;
    x.dependencies = export_dependencies(inst.gameVersion, inst.loader, inst.loaderVersion);
    OverrideList list;
    PB_TRY(content_step(inst, game, x.files, list));
    for (const auto& raw : include) {
        std::string item = trim_slashes(raw);
        // Include items are trimmed of slashes and resolved through safe_join inside the game
        // folder; their relative text becomes the entry name.
        PB_ASSIGN(stdfs::path resolved, safe_join(game, item));
        collect_override_files(game, resolved, item, list);
    }
    x.formatVersion = 1;
    x.game = "minecraft";
    std::string version = trim(version_name);
    // A version name that is blank after trimming becomes "1.0.0".
    x.versionId = version.empty() ? "1.0.0" : version;
    x.name = inst.name;
    x.summary = "Exported from Pebblehorn " + std::string(app::version());
    return write_archive(target, write_index(x), list);
}

} // namespace pb::modpack
