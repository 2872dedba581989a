#include "paths/scraps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A directory's entries, read once (the walk changes the directory as it
// goes); an unreadable directory has none.
std::vector<fs::DirEntry> list(int dfd) {
    auto entries = fs::list_dir_at(dfd);
    return entries ? std::move(*entries) : std::vector<fs::DirEntry>{};
}

int open_dir_at(int dfd, const char* name) {
    return ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

constexpr int kMaxDepth = 64;

// Scrap files below dfd; links are never followed (O_NOFOLLOW on every folder).
void sweep_files(int dfd, int depth) {
    for (const auto& e : list(dfd)) {
        if (e.type == DT_REG && is_scrap_file_name(e.name)) {
            ::unlinkat(dfd, e.name.c_str(), 0);
        } else if (e.type == DT_DIR && depth < kMaxDepth) {
            int sub = open_dir_at(dfd, e.name.c_str());
            if (sub < 0) continue;
            sweep_files(sub, depth + 1);
            ::close(sub);
        }
    }
}

bool is_game_subfolder(std::string_view name) {
    for (auto sub : GAME_SUBFOLDERS)
        if (name == sub) return true;
    return false;
}

// The entries of folder `name` inside `parent`, never through a link; none
// when it cannot be opened or read.
std::optional<std::vector<fs::DirEntry>> entries_of(int parent, const char* name) {
    fs::Fd dir(open_dir_at(parent, name));
    if (!dir.ok()) return std::nullopt;
    auto entries = fs::list_dir_at(dir.get());
    if (!entries) return std::nullopt;
    return std::move(*entries);
}

// A game folder holding only empty subfolders of the six creation makes.
bool fresh_game_folder(int parent, const char* name) {
    fs::Fd game(open_dir_at(parent, name));
    auto entries = entries_of(parent, name);
    if (!game.ok() || !entries) return false;
    for (const auto& e : *entries) {
        if (e.type != DT_DIR || !is_game_subfolder(e.name)) return false;
        auto inside = entries_of(game.get(), e.name.c_str());
        if (!inside || !inside->empty()) return false;
    }
    return true;
}

// An instance folder that creation was making when its process was cut off:
// no record, nothing of the player's, only the fresh game folder and the
// record's temporary file ("instance.<pid>-<n>.json.tmp").
bool unfinished_creation(int instances, const char* name) {
    fs::Fd dir(open_dir_at(instances, name));
    auto entries = entries_of(instances, name);
    if (!dir.ok() || !entries) return false;
    for (const auto& e : *entries) {
        bool temp_record = e.type == DT_REG && e.name.starts_with("instance.") && is_scrap_file_name(e.name) &&
                           e.name.ends_with(".json.tmp");
        bool game = e.type == DT_DIR && e.name == ".minecraft" && fresh_game_folder(dir.get(), e.name.c_str());
        if (!temp_record && !game) return false;
    }
    return true;
}

// Staging folders, empty claimed folders and unfinished creations directly in instances/.
void sweep_instances(const std::filesystem::path& instances) {
    int dfd = ::open(instances.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return;
    for (const auto& e : list(dfd)) {
        if (e.type != DT_DIR) continue;
        if (is_staging_dir_name(e.name)) fs::remove_tree_quiet(instances / e.name); // remove_all follows no link
        else if (::unlinkat(dfd, e.name.c_str(), AT_REMOVEDIR) != 0 && unfinished_creation(dfd, e.name.c_str()))
            fs::remove_tree_quiet(instances / e.name); // only an empty folder goes, or what creation made
    }
    ::close(dfd);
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
    int dfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    for (const auto& e : list(dfd)) {
        if (e.type == DT_REG && is_scrap_file_name(e.name)) {
            ::unlinkat(dfd, e.name.c_str(), 0);
        } else if (e.type == DT_DIR && e.name != ".trash") {
            int sub = open_dir_at(dfd, e.name.c_str());
            if (sub < 0) continue;
            sweep_files(sub, 1);
            ::close(sub);
        }
    }
    ::close(dfd);
}

InstallStaging::~InstallStaging() {
    if (!dir_.empty()) fs::remove_tree_quiet(dir_);
}

Status InstallStaging::make() {
    std::error_code ec;
    std::filesystem::create_directories(instances_dir(), ec);
    std::string tmpl = (instances_dir() / ".install-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Error::from_errno(errno);
    dir_ = tmpl;
    return {};
}

} // namespace pb
