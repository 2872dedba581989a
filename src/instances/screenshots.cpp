// The screenshot gallery: list, delete and reveal the PNG files of every instance.
#include <algorithm>
#include <cerrno>

#include "core/fs.hpp"
#include "instances/commands.hpp"
#include "core/compact_writer.hpp"
#include "paths/paths.hpp"
#include "platform/opener.hpp"

namespace pb::instances {
namespace {

// The text after the last dot; none when the name starts with its last dot.
bool has_png_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    if (ext.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'p' && lower(ext[1]) == 'n' && lower(ext[2]) == 'g';
}

struct Row {
    const ListedInstance* inst;
    std::string path;
    size_t name_at; // where the file name starts in `path`
    int64_t modified;
    uint64_t size;
};

void list_folder(const ListedInstance& inst, const stdfs::path& folder, std::vector<Row>& rows) {
    auto dir = fs::Dir::open(folder);
    if (!dir) return;
    auto entries = dir->list();
    if (!entries) return;
    std::string prefix = fs::path_to_utf8(folder / "");
    for (const auto& e : *entries) {
        if (!has_png_extension(e.name)) continue;
        auto info = dir->probe(e.name);
        if (!info) continue;
        int64_t modified = std::max<int64_t>(0, info->mtime_ms / 1000);
        rows.push_back({&inst, prefix + e.name, prefix.size(), modified, info->size});
    }
}

void write_row(json::CompactWriter& w, const Row& r) {
    w.begin_object();
    w.member("instanceId", r.inst->id);
    w.member("instanceName", r.inst->record->name);
    w.member("path", r.path);
    w.member("fileName", std::string_view(r.path).substr(r.name_at));
    w.member("modified", r.modified);
    w.member("size", r.size);
    w.end_object();
}

// True when the canonical path lies directly in an instance's screenshots
// folder (names compared as the file system compares them).
bool in_screenshots_folder(const stdfs::path& canonical) {
    auto root = fs::canonical(instances_dir());
    if (!root) return false;
    auto instances = simplify_verbatim(*root);
    auto shots = canonical.parent_path();
    auto game = shots.parent_path();
    auto folder = game.parent_path().parent_path();
    return fs::same_name(fs::path_to_utf8(shots.filename()), "screenshots") &&
           fs::same_name(fs::path_to_utf8(game.filename()), ".minecraft") && fs::is_within(instances, folder) &&
           fs::is_within(folder, instances) && is_instance_id(fs::path_to_utf8(game.parent_path().filename()));
}

} // namespace

std::string list_screenshots() {
    auto all = list_records();
    std::vector<Row> rows;
    for (const auto& inst : all) {
        auto game = game_dir(inst.id);
        if (game) list_folder(inst, *game / "screenshots", rows);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.modified > b.modified; });
    std::string out;
    out.reserve(rows.size() * 256 + 2);
    json::CompactWriter w(out);
    w.begin_array();
    for (const auto& r : rows) write_row(w, r);
    w.end_array();
    return out;
}

// The listed entry a path names. A link is the entry itself, as the gallery
// lists it: its folder is resolved and its own name kept, so deleting it never
// deletes what it points at.
Result<stdfs::path> listed_entry(std::string_view path) {
    auto p = fs::path_from_utf8(path);
    if (fs::kind_of(p) != fs::Kind::Link) return ensure_inside(instances_dir(), p);
    PB_ASSIGN(auto folder, ensure_inside(instances_dir(), p.parent_path()));
    return folder / p.filename();
}

Result<Json> delete_screenshot(std::string_view path) {
    PB_ASSIGN(auto canonical, listed_entry(path));
    // Exactly what the gallery lists: a .png (any case) in an instance's screenshots folder.
    if (!has_png_extension(fs::path_to_utf8(canonical.filename())) || !in_screenshots_folder(canonical) ||
        fs::kind_of(canonical, fs::Follow::No) == fs::Kind::Dir) // a folder named like one is not listed
        return Error("Only screenshots can be deleted here");
    // A read-only screenshot goes too: the player asked for it.
    if (auto err = fs::remove_file(canonical, fs::ReadOnly::Goes)) return Error::from_system(err);
    return Json(nullptr);
}

Result<Json> reveal_screenshot(std::string_view path) {
    PB_ASSIGN(auto canonical, ensure_inside(instances_dir(), fs::path_from_utf8(path)));
    PB_TRY(platform::opener()->reveal_file(canonical));
    return Json(nullptr);
}

} // namespace pb::instances
