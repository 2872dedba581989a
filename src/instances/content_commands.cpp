// set_content_enabled, remove_content, list_worlds and open_folder.
#include <algorithm>
#include <cstdio>

#include "core/fs.hpp"
#include "instances/commands.hpp"
#include "paths/paths.hpp"
#include "platform/opener.hpp"

namespace pb::instances {
namespace {

bool status_readable(const stdfs::path& p) { return fs::exists(p); }

// The entry of that name, or else one whose name the file system takes for
// the same file (on Windows a name in another case).
ContentEntry* find_entry(Instance& inst, std::string_view kind, std::string_view filename) {
    // An exact name returns at once even when a same-file match came earlier: with "Foo.jar" then
    // "foo.jar" listed, asking for "foo.jar" gives the second entry.
    ContentEntry* same_file = nullptr;
    for (auto& e : inst.content) {
        if (e.kind != kind) continue;
        if (e.filename == filename) return &e;
        if (!same_file && fs::same_name(e.filename, filename)) same_file = &e;
    }
    return same_file;
}

// A missing source is no error, so enabling an entry whose x.jar is already in place only sets the
// flag.
Status rename_if_present(const stdfs::path& from, const stdfs::path& to) {
    if (!status_readable(from)) return {};
    if (auto err = fs::rename(from, to)) return Error::from_system(err);
    return {};
}


Status switch_entry(Instance& inst, std::string_view kind, std::string_view filename, bool enabled) {
    ContentEntry* entry = find_entry(inst, kind, filename);
    if (!entry) return Error("content not found");
    // The path comes from the stored entry, not the argument, so a name in another case still
    // renames the file as listed; a bad world name fails here before any rename.
    PB_ASSIGN(auto path, content_path(inst.id, *entry));
    auto twin = disabled_twin(path);
    // Enabling renames x.jar.disabled to x.jar; disabling renames x.jar to x.jar.disabled.
    PB_TRY(enabled ? rename_if_present(twin, path) : rename_if_present(path, twin));
    // Set only after the rename worked, so a failed rename leaves the record as it was.
    entry->enabled = enabled;
    return {};
}

// A folder goes with everything in it (a link goes, never what it points
// at); a missing path is skipped. A file another program holds says so.
Status remove_path(const stdfs::path& p) {
    // Follow::No keeps a link to a folder from being taken for a folder, so only the link is
    // removed.
    if (fs::kind_of(p, fs::Follow::No) == fs::Kind::Dir) return fs::remove_tree(p);
    auto err = fs::remove_file(p, fs::ReadOnly::Goes);
    // A missing file counts as removed, which lets remove_entry try both x.jar and x.jar.disabled
    // when only one exists.
    if (!err || err == std::errc::no_such_file_or_directory) return {};
    return fs::file_error(err).context("removing " + fs::path_to_utf8(p));
}

Status remove_entry(Instance& inst, std::string_view kind, std::string_view filename) {
    // A name that matches no entry touches no files and is not an error.
    if (ContentEntry* entry = find_entry(inst, kind, filename)) {
        PB_ASSIGN(auto path, content_path(inst.id, *entry));
        PB_TRY(remove_path(path));
        PB_TRY(remove_path(disabled_twin(path)));
    }
    auto& c = inst.content;
    // Every record of that kind naming the same file goes, including copies listed in another
    // case.
    c.erase(std::remove_if(c.begin(), c.end(),
                           [&](const ContentEntry& e) { return e.kind == kind && fs::same_name(e.filename, filename); }),
            c.end());
    return {};
}

} // namespace

Result<Json> set_content_enabled(std::string_view id, std::string_view kind, std::string_view filename,
                                 bool enabled) {
    // The reply is the instance record that modify returns, as JSON.
    PB_ASSIGN(auto inst, modify(id, [&](Instance& i) { return switch_entry(i, kind, filename, enabled); }));
    return instance_to_json(inst);
}

Result<Json> remove_content(std::string_view id, std::string_view kind, std::string_view filename) {
    PB_ASSIGN(auto inst, modify(id, [&](Instance& i) { return remove_entry(i, kind, filename); }));
    return instance_to_json(inst);
}

Result<Json> list_worlds(std::string_view id) {
    PB_ASSIGN(auto game, game_dir(id));
    auto saves = game / "saves";
    std::vector<std::string> names;
    // A missing saves folder gives an empty list; only folders holding a level.dat count as
    // worlds.
    if (auto entries = fs::list_dir(saves)) {
        for (auto& e : *entries)
            if (status_readable(saves / fs::path_from_utf8(e.name) / "level.dat")) names.push_back(std::move(e.name));
    }
    // Byte order, so "Zeta" sorts before "alpha".
    std::sort(names.begin(), names.end());
    return Json(names);
}

Result<Json> open_folder(std::string_view kind, const std::optional<std::string>& instance) {
    stdfs::path folder;
    if (kind == "data") {
        folder = data_root();
    } else if ((kind == "mods" || kind == "screenshots" || kind == "instance") && instance) {
        PB_ASSIGN(folder, game_dir(*instance));
        if (kind != "instance") folder /= std::string(kind);
    } else {
        return Error("unknown folder");
    }
    // Made first, so a fresh instance without that folder yet still opens.
    PB_TRY(fs::create_dirs(folder));
    PB_TRY(platform::opener()->open_folder(folder));
    return Json(nullptr);
}

} // namespace pb::instances
