#include "paths/scraps.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb {
namespace {

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// ".<pid>-<n>" ends `stem` and something comes before it.
bool ends_with_writer_tag(std::string_view stem) {
    auto dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto tag = stem.substr(dot + 1);
    auto dash = tag.find('-');
    return dash != std::string_view::npos && all_digits(tag.substr(0, dash)) && all_digits(tag.substr(dash + 1));
}

// A folder's entries, read once (the walk changes the folder as it goes); an
// unreadable folder has none.
std::vector<fs::DirEntry> list(const fs::Dir& dir) {
    auto entries = dir.list();
    return entries ? std::move(*entries) : std::vector<fs::DirEntry>{};
}

constexpr int kMaxDepth = 64;

// Scrap files below `dir`; links are never followed (folders are opened
// through their parent, never through a link).
void sweep_files(const fs::Dir& dir, int depth) {
    for (const auto& e : list(dir)) {
        if (e.kind == fs::Kind::File && is_scrap_file_name(e.name)) {
            (void)dir.remove_file(e.name);
        } else if (e.kind == fs::Kind::Dir && depth < kMaxDepth) {
            if (auto sub = dir.open_dir(e.name)) sweep_files(*sub, depth + 1);
        }
    }
}

bool is_game_subfolder(std::string_view name) {
    for (auto sub : GAME_SUBFOLDERS)
        if (name == sub) return true;
    return false;
}

// The entries of the folder `name` inside `parent`, never through a link;
// none when it cannot be opened or read.
std::optional<std::vector<fs::DirEntry>> entries_of(const fs::Dir& parent, const std::string& name) {
    auto dir = parent.open_dir(name);
    if (!dir) return std::nullopt;
    auto entries = dir->list();
    if (!entries) return std::nullopt;
    return std::move(*entries);
}

// A game folder holding only empty subfolders of the six creation makes.
bool fresh_game_folder(const fs::Dir& parent, const std::string& name) {
    auto game = parent.open_dir(name);
    if (!game) return false;
    auto entries = game->list();
    if (!entries) return false;
    for (const auto& e : *entries) {
        if (e.kind != fs::Kind::Dir || !is_game_subfolder(e.name)) return false;
        auto inside = entries_of(*game, e.name);
        if (!inside || !inside->empty()) return false;
    }
    return true;
}

// An instance folder that creation was making when its process was cut off:
// no record, nothing of the player's, only the fresh game folder and the
// record's temporary file ("instance.<pid>-<n>.json.tmp").
bool unfinished_creation(const fs::Dir& instances, const std::string& name) {
    auto dir = instances.open_dir(name);
    if (!dir) return false;
    auto entries = dir->list();
    if (!entries) return false;
    for (const auto& e : *entries) {
        bool temp_record = e.kind == fs::Kind::File && e.name.starts_with("instance.") && is_scrap_file_name(e.name) &&
                           e.name.ends_with(".json.tmp");
        bool game = e.kind == fs::Kind::Dir && e.name == ".minecraft" && fresh_game_folder(*dir, e.name);
        if (!temp_record && !game) return false;
    }
    return true;
}

// Staging folders, empty claimed folders and unfinished creations directly in instances/.
void sweep_instances(const std::filesystem::path& instances) {
    auto dir = fs::Dir::open(instances, fs::Follow::No);
    if (!dir) return;
    for (const auto& e : list(*dir)) {
        if (e.kind != fs::Kind::Dir) continue;
        if (is_staging_dir_name(e.name)) fs::remove_tree_quiet(instances / fs::path_from_utf8(e.name)); // follows no link
        else if (dir->remove_dir(e.name) && unfinished_creation(*dir, e.name))
            fs::remove_tree_quiet(instances / fs::path_from_utf8(e.name)); // only an empty folder goes, or what creation made
    }
}

} // namespace

bool is_scrap_file_name(std::string_view name) {
    if (ends_with(name, ".part")) return name.size() > 5;
    for (std::string_view suffix : {".json.tmp", ".txt.tmp", ".tmp", ".download"})
        if (ends_with(name, suffix)) return ends_with_writer_tag(name.substr(0, name.size() - suffix.size()));
    return false;
}

bool is_staging_dir_name(std::string_view name) {
    for (std::string_view prefix : {".duplicate-", ".install-"})
        if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

void sweep_scraps(const std::filesystem::path& root) {
    sweep_instances(root / "instances");
    auto dir = fs::Dir::open(root);
    if (!dir) return;
    for (const auto& e : list(*dir)) {
        if (e.kind == fs::Kind::File && is_scrap_file_name(e.name)) {
            (void)dir->remove_file(e.name);
        } else if (e.kind == fs::Kind::Dir && e.name != ".trash") {
            if (auto sub = dir->open_dir(e.name)) sweep_files(*sub, 1);
        }
    }
}

Result<fs::Staging> install_staging() { return fs::Staging::make(instances_dir(), ".install-"); }

} // namespace pb
