// Describing one game folder: what it holds and what it was set up for.

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "importer/importer.hpp"
#include "paths/paths.hpp"

namespace pb::importer {
namespace {

// This checks existence only. It does not open or parse the file.
bool metadata_readable(const stdfs::path& p) { return fs::exists(p); }

// Only ASCII letters in the name's tail are lowered, so `ending` must already be lowercase. For
// example, "Mod.JAR" matches ".jar", but an ending of ".JAR" never matches anything.
bool ends_with_lower(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    auto tail = name.substr(name.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// The root's last component as the scan names it: trailing separators and "."
// parts ignored; none for a root (a drive root too) or a path that ends in "..".
std::optional<stdfs::path> last_name(const stdfs::path& root) {
    // Each kept part overwrites the previous one, so the last one survives. For "/games/pack/" the
    // trailing separator yields an empty part, which is skipped, giving "pack". For "/" nothing is
    // kept.
    std::optional<stdfs::path> last;
    for (const auto& part : root) {
        if (part.empty() || part == "." || part == root.root_name() || part == root.root_directory()) continue;
        last = part;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

constexpr const char* kNothingToImport = "That folder has no mods, worlds, resource packs or settings to import";

} // namespace

// Only bytes A–Z change; every other byte, including those of non-ASCII text, is copied unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Links are followed, so a link to a folder counts as a folder.
bool is_folder(const stdfs::path& p) { return fs::kind_of(p, fs::Follow::Yes) == fs::Kind::Dir; }

// Valid UTF-8 is returned as is. Only invalid text goes through the decode/encode round trip.
std::string path_text(const stdfs::path& p) {
    auto s = fs::path_to_utf8(p);
    if (utf8_valid(s)) return s;
    return unicode::encode(unicode::decode(s));
}

Json candidate_to_json(const ImportCandidate& c) {
    // A missing optional becomes an explicit JSON null, so the member is always present.
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json j = Json::object();
    instances::append_member(j, "launcher", c.launcher);
    instances::append_member(j, "name", c.name);
    instances::append_member(j, "gameDir", c.gameDir);
    instances::append_member(j, "gameVersion", opt(c.gameVersion));
    instances::append_member(j, "loader", c.loader);
    instances::append_member(j, "loaderVersion", opt(c.loaderVersion));
    instances::append_member(j, "mods", c.mods);
    instances::append_member(j, "resourcepacks", c.resourcepacks);
    instances::append_member(j, "worlds", c.worlds);
    instances::append_member(j, "hasConfig", c.hasConfig);
    return j;
}

// With `ending`, entries of any kind are counted by name. Without it, only folders are counted,
// and links and unknown kinds are resolved by probing. A folder that cannot be opened or listed
// counts 0, so a missing "mods" gives 0 mods.
uint64_t count_entries(const stdfs::path& folder, std::optional<std::string_view> ending) {
    auto dir = fs::Dir::open(folder);
    if (!dir) return 0;
    auto entries = dir->list();
    if (!entries) return 0;
    uint64_t n = 0;
    for (const auto& e : *entries) {
        if (ending) {
            n += ends_with_lower(e.name, *ending) ? 1 : 0;
        } else if (e.kind == fs::Kind::Dir) {
            ++n;
        } else if (e.kind == fs::Kind::Link || e.kind == fs::Kind::None) {
            auto info = dir->probe(e.name, fs::Follow::Yes); // links followed
            if (info && info->kind == fs::Kind::Dir) ++n;
        }
    }
    return n;
}

// Links resolved and names compared as the file system does.
bool holds_data_root(const stdfs::path& folder) {
    // If the folder cannot be resolved, it is treated as not holding the data root. If the data
    // root itself cannot be resolved, its system form is compared instead.
    auto f = fs::canonical(folder);
    if (!f) return false;
    auto root = fs::canonical(data_root());
    return fs::is_within(*f, root ? *root : fs::system_form(data_root()));
}

std::string data_root_refusal(const stdfs::path& folder) {
    return fmt::format("That folder holds Pebblehorn's own data and cannot be imported: {}", path_text(folder));
}

std::optional<ImportCandidate> make_candidate(std::string_view label, std::string name, const stdfs::path& game_dir,
                                              Detection detection) {
    // A game folder that is not a folder (links followed) yields no candidate.
    if (!is_folder(game_dir)) return std::nullopt;
    ImportCandidate c;
    c.mods = count_entries(game_dir / "mods", ".jar");
    c.worlds = count_entries(game_dir / "saves", std::nullopt);
    c.resourcepacks = count_entries(game_dir / "resourcepacks", ".zip");
    c.hasConfig = is_folder(game_dir / "config") || metadata_readable(game_dir / "options.txt");
    // A folder with no config, no mods, no worlds and no resource packs is dropped. An example is
    // one holding only "versions" and "libraries".
    if (!c.hasConfig && c.mods == 0 && c.worlds == 0 && c.resourcepacks == 0) return std::nullopt;
    // The import would refuse it: copying it would copy the launcher's own data.
    if (holds_data_root(game_dir)) return std::nullopt;
    c.launcher = std::string(label);
    c.name = std::move(name);
    c.gameDir = path_text(game_dir);
    c.gameVersion = std::move(detection.gameVersion);
    c.loader = std::move(detection.loader);
    c.loaderVersion = std::move(detection.loaderVersion);
    return c;
}

Result<ImportCandidate> import_scan_folder(const stdfs::path& root) {
    // The folder used is ".minecraft" if present, then "minecraft", and otherwise the chosen root
    // itself.
    stdfs::path game = root;
    if (is_folder(root / ".minecraft")) game = root / ".minecraft";
    else if (is_folder(root / "minecraft")) game = root / "minecraft";
    // This is checked before make_candidate so the caller gets the specific refusal rather than
    // kNothingToImport. make_candidate would otherwise return none for the same folder.
    if (is_folder(game) && holds_data_root(game)) return Error(data_root_refusal(game));
    auto last = last_name(root);
    // "Imported" is used when the root has no usable last name, as for "/" or a path ending in
    // "..".
    std::string name = last ? path_text(*last) : "Imported";
    // The name comes from the path and only names a version folder when it is
    // a plain file name (checked by the detection).
    auto d = detect_from_version_json(name, game / "versions");
    // A readable mmc-pack.json replaces the version-JSON detection, and failing that
    // minecraftinstance.json does. The version-JSON detection still runs first in every case.
    if (metadata_readable(root / "mmc-pack.json")) d = detect_from_mmc_pack(root / "mmc-pack.json");
    else if (metadata_readable(root / "minecraftinstance.json")) d = detect_from_curseforge(root / "minecraftinstance.json");
    auto c = make_candidate("Folder", std::move(name), game, std::move(d));
    // Any rejection inside make_candidate, including the data-root case, reports this same text.
    if (!c) return Error(kNothingToImport);
    return std::move(*c);
}

} // namespace pb::importer
