// import_scan: the game folders of the other launchers, where each keeps them
// on Windows (below the roaming application data and the profile folder) and
// on Linux (below the home and data folders).
#include <algorithm>

#include "core/fs.hpp"
#include "importer/importer.hpp"
#include "platform/os_constants.hpp"
#include "platform/user_dirs.hpp"

namespace pb::importer {
namespace {

// The entries of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::DirEntry> list(const stdfs::path& folder) {
    // A folder that cannot be listed gives an empty list, so callers simply find no entries there.
    auto entries = fs::list_dir(folder);
    return entries ? std::move(*entries) : std::vector<fs::DirEntry>{};
}

// The version folder names, byte order; the last that is not a snapshot, else the last.
std::optional<std::string> pick_version(const stdfs::path& versions) {
    std::vector<std::string> names;
    // Entries count as folders when listed as Dir, or when a link or an entry of unknown kind
    // resolves to a folder. Files are never version names.
    for (auto& e : list(versions)) {
        bool dir = e.kind == fs::Kind::Dir ||
                   ((e.kind == fs::Kind::Link || e.kind == fs::Kind::None) && is_folder(versions / fs::path_from_utf8(e.name)));
        if (dir) names.push_back(std::move(e.name));
    }
    if (names.empty()) return std::nullopt;
    // Sorts in byte order. For "1.20.1", "1.21.4" and "1.21.4-snapshot", the reverse walk skips
    // the snapshot and returns "1.21.4". The "snapshot" test is case-sensitive.
    std::sort(names.begin(), names.end());
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (it->find("snapshot") == std::string::npos) return *it;
    return names.back();
}

// Drops the candidates that make_candidate refused.
void add(std::vector<ImportCandidate>& out, std::optional<ImportCandidate> c) {
    if (c) out.push_back(std::move(*c));
}

// A profile's game folder: an absolute path as written; a relative one below
// the launcher's own folder, never the working folder.
std::optional<stdfs::path> profile_game_dir(const stdfs::path& m, const std::string& written) {
    // An empty gameDir gives none, so that profile is skipped. A relative "profiles/x" becomes
    // m/"profiles/x".
    if (written.empty()) return std::nullopt;
    stdfs::path p = fs::path_from_utf8(written);
    return p.is_absolute() ? p : m / p;
}

// The folder itself is offered first as ".minecraft", detected from its picked version folder.
// Then each profile is offered from launcher_profiles.json, with its lastVersionId looked up in
// the same versions folder.
void scan_official(const stdfs::path& m, std::vector<ImportCandidate>& out) {
    if (!is_folder(m)) return;
    auto v = pick_version(m / "versions");
    Detection d = v ? detect_from_version_json(*v, m / "versions") : Detection{};
    add(out, make_candidate("Minecraft Launcher", ".minecraft", m, std::move(d)));

    auto text = fs::read_file(m / "launcher_profiles.json");
    if (!text) return;
    auto doc = json::parse_strict_value(*text);
    if (!doc || !doc->is_object()) return;
    auto profiles = doc->find("profiles");
    if (profiles == doc->end() || !profiles->is_object()) return;
    for (const auto& [key, p] : profiles->items()) { // keys in byte order
        if (!p.is_object()) continue;
        auto gd = p.find("gameDir");
        auto last = p.find("lastVersionId");
        // A profile needs both gameDir and lastVersionId as strings. Profiles without them are
        // skipped and add nothing beyond the folder's own candidate.
        if (gd == p.end() || last == p.end() || !gd->is_string() || !last->is_string()) continue;
        auto game = profile_game_dir(m, gd->get<std::string>());
        if (!game) continue;
        std::string id = last->get<std::string>();
        auto n = p.find("name");
        // A missing or empty name falls back to the version id.
        std::string name = n != p.end() && n->is_string() && !n->get<std::string>().empty() ? n->get<std::string>() : id;
        add(out, make_candidate("Minecraft Launcher", name, *game, detect_from_version_json(id, m / "versions")));
    }
}

// Every entry, files included, is offered, and make_candidate refuses what is not a game folder.
// The shown name goes through path_text, while detect receives the raw entry name.
void scan_entries(const char* label, const stdfs::path& folder, std::vector<ImportCandidate>& out,
                  const auto& game_dir_of, const auto& detect) {
    for (const auto& e : list(folder)) {
        stdfs::path entry = folder / fs::path_from_utf8(e.name);
        add(out, make_candidate(label, path_text(fs::path_from_utf8(e.name)), game_dir_of(entry), detect(entry, e.name)));
    }
}

// The game folder of launchers whose entry is itself the game folder.
stdfs::path same(const stdfs::path& p) { return p; }

stdfs::path mmc_game_dir(const stdfs::path& entry) {
    // ".minecraft" is preferred when it is a folder. Otherwise "minecraft" is used even if it is
    // absent, and make_candidate then refuses it.
    return is_folder(entry / ".minecraft") ? entry / ".minecraft" : entry / "minecraft";
}

} // namespace

LauncherFolders windows_launcher_folders(const std::optional<stdfs::path>& roaming,
                                         const std::optional<stdfs::path>& profile) {
    LauncherFolders f;
    // Without roaming, every source except CurseForge stays empty. Without profile, CurseForge
    // stays empty.
    if (roaming) {
        const auto& r = *roaming;
        f.official = {r / ".minecraft"};
        f.tlauncher = {r / ".tlauncher/legacy/Minecraft/game"};
        f.fernbrook = {r / ".fernbrook"};
        f.prism = {r / "PrismLauncher/instances", r / "MultiMC/instances"};
        f.modrinth = {r / "ModrinthApp/profiles", r / "com.modrinth.theseus/profiles"};
    }
    if (profile) f.curseforge = {*profile / "curseforge/minecraft/Instances"};
    // Turns the slashes written in the joined parts into the platform's preferred separator.
    for (auto* list : {&f.official, &f.tlauncher, &f.fernbrook, &f.prism, &f.curseforge, &f.modrinth})
        for (auto& p : *list) p.make_preferred();
    return f;
}

LauncherFolders launcher_folders() {
    // Windows is recognised by comparing OS names. Every other system uses the home and data
    // folders below.
    if (platform::host_os().os_name == platform::windows_os().os_name)
        return windows_launcher_folders(platform::known_folder(platform::KnownFolder::RoamingAppData),
                                        platform::known_folder(platform::KnownFolder::Profile));
    LauncherFolders f;
    auto home = platform::home_dir();
    auto data = platform::data_home();
    if (home) {
        f.official = {*home / ".minecraft", *home / ".var/app/com.mojang.Minecraft/.minecraft"};
        f.tlauncher = {*home / ".tlauncher/legacy/Minecraft/game"};
    }
    if (data) f.fernbrook = {*data / ".fernbrook"};
    // The push order is the scan order for Prism and MultiMC: data folder, the sandboxed app
    // folder below home, then the two MultiMC places.
    if (data) f.prism.push_back(*data / "PrismLauncher/instances");
    if (home) f.prism.push_back(*home / ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances");
    if (data) f.prism.push_back(*data / "multimc/instances");
    if (home) f.prism.push_back(*home / "MultiMC/instances");
    if (home) f.curseforge = {*home / "curseforge/minecraft/Instances"};
    if (data) {
        f.modrinth.push_back(*data / "ModrinthApp/profiles");
        f.modrinth.push_back(*data / "com.modrinth.theseus/profiles");
    }
    if (home) {
        auto flatpak = *home / ".var/app/com.modrinth.ModrinthApp/data";
        f.modrinth.push_back(flatpak / "ModrinthApp/profiles");
        f.modrinth.push_back(flatpak / "com.modrinth.theseus/profiles");
    }
    return f;
}

std::vector<ImportCandidate> scan(const LauncherFolders& f) {
    std::vector<ImportCandidate> out;
    // Candidates come out source by source in this order, each list in its folder order and each
    // folder in listing order.
    for (const auto& m : f.official) scan_official(m, out);
    for (const auto& g : f.tlauncher)
        scan_entries("TLauncher", g / "home", out, same,
                     [&](const stdfs::path&, const std::string& name) { return detect_from_version_json(name, g / "versions"); });
    for (const auto& r : f.fernbrook)
        scan_entries("Fernbrook", r / "instances", out, same,
                     [&](const stdfs::path&, const std::string& name) { return detect_from_version_json(name, r / "versions"); });
    for (const auto& folder : f.prism)
        scan_entries("Prism Launcher", folder, out, mmc_game_dir,
                     [](const stdfs::path& e, const std::string&) { return detect_from_mmc_pack(e / "mmc-pack.json"); });
    for (const auto& folder : f.curseforge)
        scan_entries("CurseForge", folder, out, same, [](const stdfs::path& e, const std::string&) {
            return detect_from_curseforge(e / "minecraftinstance.json");
        });
    for (const auto& folder : f.modrinth)
        scan_entries("Modrinth App", folder, out, same,
                     [](const stdfs::path& e, const std::string& name) { return detect_from_modrinth_profile(e, name); });
    return out;
}

std::vector<ImportCandidate> import_scan() { return scan(launcher_folders()); }

} // namespace pb::importer
