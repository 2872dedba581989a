#include "paths/scraps.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb {
namespace {

constexpr std::string_view kInstall = ".install-", kDuplicate = ".duplicate-", kClaim = ".claim-",
                           kDelete = ".delete-", kDownload = ".download-", kSide = ".pebblehorn-install-";

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<stem>.<pid>-<n>.json.tmp": the temporary sibling a save of "<stem>.json"
// makes (fs::temp_sibling), of any stem when `stem` is empty. Answers the pid.
std::optional<int64_t> save_temp_pid(std::string_view name, std::string_view stem = {}) {
    constexpr std::string_view suffix = ".json.tmp";
    if (!name.ends_with(suffix)) return std::nullopt;
    auto rest = name.substr(0, name.size() - suffix.size());
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || (!stem.empty() && rest.substr(0, dot) != stem))
        return std::nullopt;
    auto tag = rest.substr(dot + 1);
    auto dash = tag.find('-');
    if (dash == std::string_view::npos || !all_digits(tag.substr(0, dash)) || !all_digits(tag.substr(dash + 1)))
        return std::nullopt;
    int64_t pid = 0;
    auto digits = tag.substr(0, dash);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

// The files stored at the data root.
constexpr std::array<std::string_view, 3> kRootRecords = {"settings", "accounts", "cosmetics"};

std::vector<fs::DirEntry> list(const std::filesystem::path& dir, fs::Follow follow = fs::Follow::No) {
    auto d = fs::Dir::open(dir, follow);
    if (!d) return {};
    auto entries = d->list();
    return entries ? std::move(*entries) : std::vector<fs::DirEntry>{};
}

// Removes a marked folder an ended process left, mark last; what cannot go
// keeps the mark, is named on standard error and is tried again at the next
// start.
void remove_left(const std::filesystem::path& dir) {
    auto st = fs::remove_marked_tree(dir);
    if (st) return;
    // Gone meanwhile: taken whole by another start that shares the folder.
    if (auto left = fs::probe(dir); !left && left.error().missing()) return;
    fmt::print(stderr, "[pebblehorn] clearing {} failed (tried again at the next start): {}\n", fs::path_to_utf8(dir),
               st.error().to_string());
}

bool is_mark(const fs::DirEntry& e) { return e.name == fs::kOwnerMarkName && e.kind == fs::Kind::File; }

// An instance folder holding a mark whose process is gone. Holding nothing
// else, it is a claim that was never filled: it is moved aside under a
// staging name first (so the id is free at once, and a cut leaves a staging
// folder to a later start), then removed there, mark last. Holding its
// instance.json, it is an instance placed just before its process ended:
// only the mark goes.
void sweep_claim(const std::filesystem::path& instances, const std::string& name) {
    auto dir = instances / fs::path_from_utf8(name);
    auto entries = list(dir);
    if (std::none_of(entries.begin(), entries.end(), is_mark)) return;
    if (fs::mark_state(dir) != fs::MarkState::Abandoned) return;
    if (entries.size() == 1) {
        for (int tries = 0; tries < 100; ++tries) {
            auto aside = instances / fs::path_from_utf8(fs::marked_staging_name(kClaim));
            auto err = fs::rename_new(dir, aside);
            if (!err) {
                remove_left(aside);
                return;
            }
            if (err != std::errc::file_exists && err != std::errc::directory_not_empty) return;
        }
        return;
    }
    auto placed = fs::probe(dir / "instance.json");
    if (placed && placed->kind == fs::Kind::File) (void)fs::remove_file(dir / std::filesystem::path(fs::kOwnerMarkName));
}

// A staging folder named by a process that no longer runs, holding nothing,
// or only a mark file it had not written anything into: cut off between the
// folder's creation and its mark, or between the mark's removal and the
// folder's.
void sweep_unmarked_staging(const std::filesystem::path& dir, int64_t pid) {
    if (pid <= 0 || pid == fs::process_id() || fs::process_running(pid)) return;
    auto entries = list(dir);
    if (entries.size() > 1) return;
    if (entries.size() == 1) {
        auto mark = fs::probe(dir / std::filesystem::path(fs::kOwnerMarkName));
        if (!is_mark(entries[0]) || !mark || mark->kind != fs::Kind::File || mark->size != 0) return;
        if (fs::remove_file(dir / std::filesystem::path(fs::kOwnerMarkName))) return;
    }
    (void)fs::remove_dir(dir); // only while empty
}

// How long after writing its mark a process may be at work in a staging
// folder that nobody holds the mark of (see owner_may_run).
constexpr int64_t kMarkedWorkMs = 24 * 60 * 60 * 1000;

// Whether the process named in a staging folder's name may still be at work
// in it although nobody holds the folder's mark: a process lets go of its
// mark for the moment it renames the folder (Windows renames no folder while
// a file inside it is open), and while it removes the folder. Two data
// folders may share one instances folder, so that process may be another
// launcher's. The system may have given the id of a process that ended to
// another one since: the id counts only while the mark is younger than a day,
// so such a folder waits for a start a day later at most, never for ever.
bool owner_may_run(const std::filesystem::path& dir, int64_t pid) {
    if (pid <= 0 || pid == fs::process_id() || !fs::process_running(pid)) return false;
    auto mark = fs::probe(dir / std::filesystem::path(fs::kOwnerMarkName));
    return mark && fs::unix_now_ms() - mark->mtime_ms < kMarkedWorkMs;
}

// Whether the staging folder `dir`, named by the process `pid`, is one that
// an ended process left marked; one it left empty goes here.
bool left_marked(const std::filesystem::path& dir, int64_t pid) {
    auto state = fs::mark_state(dir);
    if (state == fs::MarkState::None) sweep_unmarked_staging(dir, pid);
    return state == fs::MarkState::Abandoned && !owner_may_run(dir, pid);
}

void sweep_stagings(const std::filesystem::path& parent, const std::vector<fs::DirEntry>& entries,
                    std::initializer_list<std::string_view> prefixes,
                    const std::function<bool(const std::filesystem::path&)>& finish) {
    for (const auto& e : entries) {
        if (e.kind != fs::Kind::Dir) continue;
        std::optional<int64_t> pid;
        for (auto prefix : prefixes)
            if (!pid) pid = fs::marked_staging_pid(e.name, prefix);
        if (!pid) continue;
        auto dir = parent / fs::path_from_utf8(e.name);
        if (!left_marked(dir, *pid)) continue;
        if (finish && !finish(dir)) continue;
        remove_left(dir); // follows no link
    }
}

// Removes from the open folder `dir` the temporary save siblings (of `stem`,
// or of any stem when empty) whose process has ended.
void remove_dead_save_temps(const fs::Dir& dir, std::string_view stem = {}) {
    auto entries = dir.list();
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.kind != fs::Kind::File) continue;
        auto pid = save_temp_pid(e.name, stem);
        if (!pid || *pid <= 0 || *pid == fs::process_id() || fs::process_running(*pid)) continue;
        (void)dir.remove_file(e.name);
    }
}

} // namespace

Result<fs::Staging> install_staging() { return fs::Staging::make_marked(instances_dir(), kInstall); }
std::string side_staging_name(std::string_view install) {
    if (install.starts_with(kInstall)) install.remove_prefix(kInstall.size());
    return std::string(kSide) + std::string(install);
}
bool is_side_staging_name(std::string_view name) { return fs::marked_staging_pid(name, kSide).has_value(); }
Result<fs::Staging> claim_staging() { return fs::Staging::make_marked(instances_dir(), kClaim); }
Result<fs::Staging> duplicate_staging() { return fs::Staging::make_marked(instances_dir(), kDuplicate); }
std::string deleting_staging_name() { return fs::marked_staging_name(kDelete); }
Result<fs::Staging> pack_download_staging() { return fs::Staging::make_marked(cache_dir() / "packs", kDownload); }

void sweep_scraps(const std::filesystem::path& root, const std::function<bool(const std::filesystem::path&)>& finish) {
    // The instances folder may be a link of the player's (moved to another
    // disk); below it, every name is taken as it is, never followed.
    auto instances = root / "instances";
    auto entries_in_instances = list(instances, fs::Follow::Yes);
    sweep_stagings(instances, entries_in_instances, {kInstall, kDuplicate, kClaim}, finish);
    for (const auto& e : entries_in_instances)
        if (e.kind == fs::Kind::Dir && !e.name.starts_with('.')) sweep_claim(instances, e.name);
    sweep_stagings(root / "cache" / "packs", list(root / "cache" / "packs"), {kDownload}, {});
    auto dir = fs::Dir::open(root); // the data root may be reached through a link of the player's
    if (!dir) return;
    auto entries = dir->list();
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.kind != fs::Kind::File) continue;
        for (auto stem : kRootRecords)
            if (save_temp_pid(e.name, stem)) (void)dir->remove_file(e.name);
    }
}

std::vector<std::filesystem::path> find_left_deletes(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> left;
    auto instances = root / "instances";
    for (const auto& e : list(instances, fs::Follow::Yes)) {
        auto pid = e.kind == fs::Kind::Dir ? fs::marked_staging_pid(e.name, kDelete) : std::nullopt;
        if (!pid) continue;
        auto dir = instances / fs::path_from_utf8(e.name);
        if (left_marked(dir, *pid)) left.push_back(std::move(dir));
    }
    return left;
}

void remove_left_delete(const std::filesystem::path& dir) {
    auto pid = fs::marked_staging_pid(fs::path_to_utf8(dir.filename()), kDelete);
    if (pid && left_marked(dir, *pid)) remove_left(dir); // follows no link
}

void sweep_save_temps(const std::filesystem::path& root) {
    // Each instance folder's own level (its record, never its game folder).
    if (auto instances = fs::Dir::open(root / "instances")) { // a link of the player's is followed
        for (const auto& e : list(root / "instances", fs::Follow::Yes)) {
            if (e.kind != fs::Kind::Dir || e.name.starts_with('.')) continue;
            if (auto dir = instances->open_dir(e.name)) remove_dead_save_temps(*dir, "instance");
        }
    }
    // meta/ and the version folders in it: every file there is this program's.
    auto meta = fs::Dir::open(root / "meta", fs::Follow::No);
    if (!meta) return;
    remove_dead_save_temps(*meta);
    auto versions = meta->open_dir("versions");
    if (!versions) return;
    auto entries = versions->list();
    if (!entries) return;
    for (const auto& e : *entries)
        if (e.kind == fs::Kind::Dir)
            if (auto dir = versions->open_dir(e.name)) remove_dead_save_temps(*dir);
}

} // namespace pb
