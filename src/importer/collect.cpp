// Finding the files an import copies: the categories' entries, walked
// relative to the open source folder without following any link.
#include <array>

#include "core/fs.hpp"
#include "importer/importer.hpp"

namespace pb::importer {
namespace {

// Top-level names that are the game's or a launcher's own, never settings.
constexpr std::array<std::string_view, 26> kNotConfig = {
    "mods", "resourcepacks", "shaderpacks", "saves", "screenshots", "logs", "crash-reports", "debug",
    "downloads", ".fabric", ".quilt", ".mixin.out", "server-resource-packs", "versions", "libraries",
    "assets", "natives", "bin", "runtime", "telemetry", "launcher_profiles.json", "launcher_accounts.json",
    // the options category's files
    "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"};

bool belongs_to_config(std::string_view name) {
    auto lower = ascii_lower(name);
    for (auto n : kNotConfig)
        if (lower == n) return false;
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".log") == 0) return false;
    return lower.rfind("tlauncher", 0) != 0;
}

bool skipped_everywhere(std::string_view name) {
    auto lower = ascii_lower(name);
    return lower == "session.lock" || lower == "logs";
}

// What one walk appends to: the files to copy and, when wanted, the
// "{source path}: {system error}" texts of what could not be read.
struct Walk {
    const SourceFolder& src;
    FileList& out;
    std::vector<std::string>* unreadable;

    void cannot_read(const std::string& rel, const Error& err) const {
        if (unreadable) unreadable->push_back(path_text(src.path() / fs::path_from_utf8(rel)) + ": " + err.to_string());
    }
};

// `dest_exists`: whether dest's folder exists at all; when it does not,
// nothing below it can, and no destination needs a look. Links, FIFOs,
// sockets and devices are never copied; folders are entered through their
// parent, never through a link. A folder that cannot be opened or read to its
// end is reported, and what it holds is left out.
void walk(const Walk& w, const fs::Dir& parent, const std::string& name, fs::Kind kind, const std::string& rel,
          const stdfs::path& dest, bool dest_parent_exists) {
    if (kind == fs::Kind::File) {
        if (!dest_parent_exists || !fs::exists(dest, fs::Follow::No)) w.out.push_back({rel, dest});
        return;
    }
    if (kind != fs::Kind::Dir) return;
    auto d = parent.open_dir(name);
    if (!d) return w.cannot_read(rel, d.error());
    std::vector<fs::DirEntry> entries;
    if (auto st = d->list_into(entries); !st) w.cannot_read(rel, st.error());
    bool dest_exists = dest_parent_exists && fs::exists(dest, fs::Follow::No);
    for (const auto& e : entries) {
        if (skipped_everywhere(e.name)) continue;
        walk(w, *d, e.name, e.kind, rel + "/" + e.name, dest / fs::path_from_utf8(e.name), dest_exists);
    }
}

} // namespace

Result<SourceFolder> SourceFolder::open(const stdfs::path& path) {
    // The folder itself may be reached through a link; nothing below it is.
    PB_ASSIGN(auto dir, fs::Dir::open(path));
    return SourceFolder(path, std::move(dir));
}

std::vector<std::string> config_entries(const SourceFolder& src) {
    std::vector<std::string> out;
    auto entries = src.dir().list();
    if (!entries) return out;
    for (auto& e : *entries)
        if (belongs_to_config(e.name)) out.push_back(std::move(e.name));
    return out;
}

void collect_files(const SourceFolder& src, const std::string& rel, const stdfs::path& dest, FileList& out,
                   std::vector<std::string>* unreadable) {
    Walk w{src, out, unreadable};
    auto info = src.dir().probe(rel);
    if (!info) {
        if (!info.error().missing()) w.cannot_read(rel, info.error()); // a missing category entry is no loss
        return;
    }
    // A relative destination is below a folder not made yet: nothing is there.
    const bool dest_parent_exists = dest.is_absolute() && fs::exists(dest.parent_path(), fs::Follow::No);
    walk(w, src.dir(), rel, info->kind, rel, dest, dest_parent_exists);
}

} // namespace pb::importer
