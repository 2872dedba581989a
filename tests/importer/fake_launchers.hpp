/*
 * Builds fake launcher data on disk for tests. make_game_folder fills a folder with a set number
 * of placeholder mods, packs and worlds, plus optional config and options files. The instance
 * helpers write a launcher's own description file next to such a folder. Homes joins a temporary
 * home directory with the relative locations below it. Version ids and instance names go through
 * the UTF-8 path conversion, so names outside ASCII keep their letters.
 */
#pragma once
// Fake game folders of the other launchers, laid out as they keep them on
// Linux under a temporary HOME. Shared by the tests and the benchmark.
#include <filesystem>
#include <string>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "support/testing.hpp"

namespace imtest {

namespace fs = std::filesystem;

struct GameFolder {
    // A count of zero, or false, adds nothing, so a default GameFolder makes only the empty
    // folder.
    int mods = 0;     // mods/*.jar
    int packs = 0;    // resourcepacks/*.zip
    int worlds = 0;   // saves/<world>/level.dat
    bool config = false;  // config/
    bool options = false; // options.txt
};

inline void make_game_folder(const fs::path& dir, const GameFolder& g) {
    // The folder is created first, so it exists even when every count is zero.
    fs::create_directories(dir);
    for (int i = 0; i < g.mods; ++i) pbtest::write_file(dir / "mods" / ("mod" + std::to_string(i) + ".jar"), "jar");
    for (int i = 0; i < g.packs; ++i)
        pbtest::write_file(dir / "resourcepacks" / ("pack" + std::to_string(i) + ".zip"), "zip");
    for (int i = 0; i < g.worlds; ++i)
        pbtest::write_file(dir / "saves" / ("World " + std::to_string(i)) / "level.dat", "nbt");
    if (g.config) pbtest::write_file(dir / "config" / "sodium.json", "{}");
    if (g.options) pbtest::write_file(dir / "options.txt", "fov:0.5\n");
}

// versions/<id>/<id>.json
inline void write_version(const fs::path& versions, const std::string& id, const pb::Value& desc) {
    // Both the folder and the file are named after the id, converted from UTF-8 so non-ASCII ids
    // map to the same path on every platform.
    pbtest::write_file(versions / pb::fs::path_from_utf8(id) / pb::fs::path_from_utf8(id + ".json"), desc.dump());
}

inline std::string fixture_text(const std::string& rel) { return pbtest::read_file(pbtest::fixture(rel)); }

// Where each launcher keeps its folders below HOME (XDG_DATA_HOME unset).
struct Homes {
    fs::path home;
    fs::path data() const { return home / ".local/share"; }
    fs::path official() const { return home / ".minecraft"; }
    fs::path official_flatpak() const { return home / ".var/app/com.mojang.Minecraft/.minecraft"; }
    fs::path tlauncher() const { return home / ".tlauncher/legacy/Minecraft/game"; }
    fs::path fernbrook() const { return data() / ".fernbrook"; }
    fs::path prism() const { return data() / "PrismLauncher/instances"; }
    fs::path prism_flatpak() const {
        return home / ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances";
    }
    fs::path multimc_data() const { return data() / "multimc/instances"; }
    fs::path multimc_home() const { return home / "MultiMC/instances"; }
    fs::path curseforge() const { return home / "curseforge/minecraft/Instances"; }
    fs::path modrinth() const { return data() / "ModrinthApp/profiles"; }
    fs::path theseus() const { return data() / "com.modrinth.theseus/profiles"; }
    fs::path modrinth_flatpak() const { return home / ".var/app/com.modrinth.ModrinthApp/data/ModrinthApp/profiles"; }
};

// One Prism/MultiMC instance with a real mmc-pack.json and its game folder
// named `game_name` (".minecraft" or "minecraft").
inline fs::path make_prism_instance(const fs::path& instances, const std::string& name, const std::string& pack_fixture,
                                    const std::string& game_name, const GameFolder& g) {
    auto dir = instances / pb::fs::path_from_utf8(name);
    pbtest::write_file(dir / "mmc-pack.json", fixture_text(pack_fixture));
    make_game_folder(dir / game_name, g);
    return dir;
}

inline void make_curseforge_instance(const fs::path& dir, const std::string& game, const std::string& loader,
                                     const GameFolder& g) {
    // The name field holds a placeholder; the game version and the loader string are what the
    // detection tests read.
    pb::Value inst = {{"gameVersion", game}, {"baseModLoader", {{"name", loader}}}, {"name", "ignored"}};
    pbtest::write_file(dir / "minecraftinstance.json", inst.dump());
    make_game_folder(dir, g);
}

inline void make_modrinth_profile(const fs::path& dir, const pb::Value& metadata, const GameFolder& g) {
    // A null metadata writes no profile.json at all, leaving only the folder name to detect from.
    if (!metadata.is_null()) pbtest::write_file(dir / "profile.json", pb::Value({{"metadata", metadata}}).dump());
    make_game_folder(dir, g);
}

} // namespace imtest
