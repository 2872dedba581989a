#include "paths/scraps.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb {
namespace {

constexpr std::string_view kInstall = ".install-", kDuplicate = ".duplicate-", kDownload = ".download-";

// A name Staging gives: the prefix and six more characters.
bool staging_name(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<stem>.<pid>-<n>.json.tmp": the temporary sibling a save of "<stem>.json" makes.
bool save_temp_of(std::string_view name, std::string_view stem) {
    constexpr std::string_view suffix = ".json.tmp";
    if (name.size() <= stem.size() + 1 + suffix.size() || !name.starts_with(stem) || name[stem.size()] != '.' ||
        !name.ends_with(suffix))
        return false;
    auto tag = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - suffix.size());
    auto dash = tag.find('-');
    return dash != std::string_view::npos && all_digits(tag.substr(0, dash)) && all_digits(tag.substr(dash + 1));
}

// The files stored at the data root.
constexpr std::array<std::string_view, 3> kRootRecords = {"settings", "accounts", "cosmetics"};

std::vector<fs::DirEntry> list(const std::filesystem::path& dir) {
    auto d = fs::Dir::open(dir, fs::Follow::No);
    if (!d) return {};
    auto entries = d->list();
    return entries ? std::move(*entries) : std::vector<fs::DirEntry>{};
}

// A folder holding nothing but a mark whose process is gone: a claim that was
// never filled. Only the mark and the then empty folder go.
void remove_abandoned_claim(const std::filesystem::path& dir) {
    auto entries = list(dir);
    if (entries.size() != 1 || entries[0].name != fs::kOwnerMarkName || entries[0].kind != fs::Kind::File) return;
    if (fs::mark_state(dir) != fs::MarkState::Abandoned) return;
    if (fs::remove_file(dir / std::filesystem::path(fs::kOwnerMarkName))) return;
    (void)fs::remove_dir(dir); // only while empty
}

void sweep_stagings(const std::filesystem::path& parent, std::initializer_list<std::string_view> prefixes,
                    const std::function<void(const std::filesystem::path&)>& finish) {
    for (const auto& e : list(parent)) {
        if (e.kind != fs::Kind::Dir) continue;
        bool ours = false;
        for (auto prefix : prefixes) ours = ours || staging_name(e.name, prefix);
        if (!ours) continue;
        auto dir = parent / fs::path_from_utf8(e.name);
        if (fs::mark_state(dir) != fs::MarkState::Abandoned) continue;
        if (finish) finish(dir);
        fs::remove_tree_quiet(dir); // follows no link
    }
}

} // namespace

Result<fs::Staging> install_staging() { return fs::Staging::make_marked(instances_dir(), kInstall); }
Result<fs::Staging> duplicate_staging() { return fs::Staging::make_marked(instances_dir(), kDuplicate); }
Result<fs::Staging> pack_download_staging() { return fs::Staging::make_marked(cache_dir() / "packs", kDownload); }

void sweep_scraps(const std::filesystem::path& root, const std::function<void(const std::filesystem::path&)>& finish) {
    auto instances = root / "instances";
    sweep_stagings(instances, {kInstall, kDuplicate}, finish);
    for (const auto& e : list(instances))
        if (e.kind == fs::Kind::Dir && !e.name.starts_with('.'))
            remove_abandoned_claim(instances / fs::path_from_utf8(e.name));
    sweep_stagings(root / "cache" / "packs", {kDownload}, {});
    auto dir = fs::Dir::open(root); // the data root may be reached through a link of the player's
    if (!dir) return;
    auto entries = dir->list();
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.kind != fs::Kind::File) continue;
        for (auto stem : kRootRecords)
            if (save_temp_of(e.name, stem)) (void)dir->remove_file(e.name);
    }
}

} // namespace pb
