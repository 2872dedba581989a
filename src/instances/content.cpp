// Content folders of the game folder and the rescan that keeps `content` in line with them.
#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "instances/instance.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"

namespace pb::instances {

Result<stdfs::path> game_dir(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    return dir / ".minecraft";
}

std::string_view content_folder(std::string_view kind) {
    if (kind == "resourcepack") return "resourcepacks";
    if (kind == "datapack") return "datapacks";
    if (kind == "shader") return "shaderpacks";
    return "mods";
}

Result<stdfs::path> content_path(std::string_view id, const ContentEntry& entry) {
    PB_ASSIGN(auto game, game_dir(id));
    stdfs::path folder;
    if (entry.kind == "datapack" && entry.world) {
        PB_ASSIGN(auto world, safe_file_name(*entry.world));
        folder = game / "saves" / fs::path_from_utf8(world) / "datapacks";
    } else {
        folder = game / content_folder(entry.kind);
    }
    return safe_join(folder, entry.filename);
}

stdfs::path replace_file_name(const stdfs::path& path, std::string_view name) {
    auto out = path;
    out.replace_filename(fs::path_from_utf8(name));
    return out;
}

stdfs::path disabled_twin(const stdfs::path& path) {
    return replace_file_name(path, fs::path_to_utf8(path.filename()) + ".disabled");
}

Status remove_file_at(const stdfs::path& path) {
    if (auto err = fs::remove_file(path)) return Error::from_system(err);
    return {};
}

bool entry_on_disk(const stdfs::path& game, const ContentEntry& entry) {
    stdfs::path folder = game / content_folder(entry.kind);
    if (entry.kind == "datapack" && entry.world) folder = game / "saves" / fs::path_from_utf8(*entry.world) / "datapacks";
    auto file = folder / fs::path_from_utf8(entry.filename);
    if (fs::exists(file)) return true;
    file += ".disabled";
    return fs::exists(file);
}

namespace {

struct Scan {
    const char* folder;
    const char* kind;
    std::string_view ext; // ".jar" or ".zip"
    bool folders_count;   // any folder is a pack
};

constexpr Scan SCANS[] = {
    {"mods", "mod", ".jar", false},
    {"resourcepacks", "resourcepack", ".zip", true},
    {"shaderpacks", "shader", ".zip", true},
};

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string title_of(std::string_view base) {
    while (ends_with(base, ".jar")) base.remove_suffix(4);
    while (ends_with(base, ".zip")) base.remove_suffix(4);
    return std::string(base);
}

// The listed name as text: a name that is not valid UTF-8 gets the replacement
// character, as the record can only hold text. Converting here, once, keeps
// the entry stable from one rescan to the next.
std::string name_text(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return unicode::encode(unicode::decode(name));
    return std::string(name);
}

// Position of the first entry of each file name of one kind, by the names'
// keys: a name the file system takes for the same file (on Windows one in
// another case) is the same entry.
using NameIndex = std::unordered_map<std::string, size_t>;

NameIndex index_of_kind(const std::vector<ContentEntry>& content, std::string_view kind) {
    NameIndex index;
    for (size_t i = 0; i < content.size(); ++i)
        if (content[i].kind == kind) index.emplace(fs::name_key(content[i].filename), i);
    return index;
}

void apply_sighting(std::vector<ContentEntry>& content, NameIndex& index, const Scan& scan, const std::string& base,
                    bool enabled, std::unordered_set<std::string>& seen_enabled) {
    const std::string key = fs::name_key(base);
    if (enabled) seen_enabled.insert(key);
    if (auto it = index.find(key); it != index.end()) {
        // With both x.jar and x.jar.disabled present, the enabled file wins.
        content[it->second].enabled = enabled || seen_enabled.count(key) != 0;
        return;
    }
    ContentEntry fresh;
    fresh.kind = scan.kind;
    fresh.filename = base;
    fresh.title = title_of(base);
    fresh.enabled = enabled;
    content.push_back(std::move(fresh));
    index.emplace(key, content.size() - 1);
}

void scan_folder(std::vector<ContentEntry>& content, const stdfs::path& game, const Scan& scan) {
    auto entries = fs::list_dir(game / scan.folder);
    if (!entries) return;
    auto index = index_of_kind(content, scan.kind);
    std::unordered_set<std::string> seen_enabled;
    for (const auto& e : *entries) {
        if (e.kind == fs::Kind::Link || e.kind == fs::Kind::None) continue;
        if (e.kind == fs::Kind::Dir && is_side_staging_name(e.name)) continue; // an install's own, for a moment
        const std::string name = name_text(e.name);
        bool enabled = !ends_with(name, ".disabled");
        std::string base = enabled ? name : name.substr(0, name.size() - 9);
        bool accepted = ends_with(unicode::lower(base), scan.ext) || (scan.folders_count && e.kind == fs::Kind::Dir);
        if (accepted) apply_sighting(content, index, scan, base, enabled, seen_enabled);
    }
}

// entry_on_disk with each content folder opened once: the status reads go
// relative to the folder rather than walking the whole path for every entry.
class OnDisk {
public:
    explicit OnDisk(const stdfs::path& game) : game_(game) {}

    bool operator()(const ContentEntry& e) {
        // An open folder answers for its direct entries only: a nested name
        // ("sub/inner.jar") is looked up by its path.
        bool nested = e.filename.find_first_of("/\\") != std::string::npos;
        const fs::Dir* dir = e.filename.empty() || nested ? nullptr : folder(e);
        if (!dir) return entry_on_disk(game_, e);
        if (dir->probe(e.filename, fs::Follow::Yes)) return true;
        return static_cast<bool>(dir->probe(e.filename + ".disabled", fs::Follow::Yes));
    }

private:
    const fs::Dir* folder(const ContentEntry& e) {
        bool in_world = e.kind == "datapack" && e.world;
        std::string key = in_world ? "saves/" + fs::name_key(*e.world) : std::string(content_folder(e.kind));
        auto [it, fresh] = folders_.emplace(std::move(key), fs::Dir());
        if (fresh) {
            stdfs::path folder = game_ / content_folder(e.kind);
            if (in_world) folder = game_ / "saves" / fs::path_from_utf8(*e.world) / "datapacks";
            if (auto d = fs::Dir::open(folder)) it->second = std::move(*d);
        }
        return it->second.valid() ? &it->second : nullptr;
    }

    const stdfs::path& game_;
    std::unordered_map<std::string, fs::Dir> folders_; // by content folder or "saves/<world>"
};

void sort_by_title(std::vector<ContentEntry>& content) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) keys.emplace_back(unicode::lower(content[i].title), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ContentEntry> sorted;
    sorted.reserve(content.size());
    for (auto& k : keys) sorted.push_back(std::move(content[k.second]));
    content = std::move(sorted);
}

} // namespace

Status sync_content(Instance& instance) {
    PB_ASSIGN(auto game, game_dir(instance.id));
    sync_content(instance, game);
    return {};
}

void sync_content(Instance& instance, const stdfs::path& game) {
    auto& content = instance.content;
    OnDisk on_disk(game);
    content.erase(std::remove_if(content.begin(), content.end(), [&](const ContentEntry& e) { return !on_disk(e); }),
                  content.end());
    for (const auto& scan : SCANS) scan_folder(content, game, scan);
    sort_by_title(content);
}

} // namespace pb::instances
