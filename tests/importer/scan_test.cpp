// import_scan and import_scan_folder through the command runner, over fake
// launcher folders in a temporary HOME.
#include <gtest/gtest.h>


#include "fake_launchers.hpp"
#include "importer/importer.hpp"
#include "platform/user_dirs.hpp"

using pb::Json;
using pb::Value;
using namespace imtest;

namespace {

// Test environment that gives every command a temporary HOME and a separate data root. Members are
// initialised in declaration order, so `home` must stay above `homes`, which is built from
// `home.path()`.
struct Env {
    pbtest::TempDir home;
    pbtest::TempDir data; // the launcher's own data root
    Homes homes{home.path()};
    std::map<std::string, std::string> vars() const {
        // Both XDG variables are passed empty, so the places found are expected to be those the
        // tests build below `home` through `homes`.
        return {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}};
    }
    // Runs one command through the runner with the data root, an empty second field and the
    // variables above; `args` defaults to an empty object.
    Json call(const std::string& cmd, const Json& args = Json::object()) const {
        return pbtest::call_cmd({data.path(), {}, vars()}, cmd, args);
    }
};

// The fields a test compares, as one line per candidate.
std::string row(const Json& c) {
    // A JSON null shows as "-" in the row, so missing versions compare as text; any other value is
    // read as a string.
    auto opt = [](const Json& v) { return v.is_null() ? std::string("-") : v.get<std::string>(); };
    // Row layout is launcher | name | gameVersion | loader | loaderVersion |
    // mods/resourcepacks/worlds/config. For example, "3/0/1/cfg" means 3 mods, no packs, 1 world
    // and settings present.
    return c["launcher"].get<std::string>() + " | " + c["name"].get<std::string>() + " | " + opt(c["gameVersion"]) +
           " | " + c["loader"].get<std::string>() + " | " + opt(c["loaderVersion"]) + " | " +
           std::to_string(c["mods"].get<int>()) + "/" + std::to_string(c["resourcepacks"].get<int>()) + "/" +
           std::to_string(c["worlds"].get<int>()) + "/" + (c["hasConfig"].get<bool>() ? "cfg" : "-");
}

// Builds the official launcher folder: the folder itself, three extra profiles with game folders
// of their own, and version descriptions that the detection reads.
void make_official(const Homes& h, const fs::path& elsewhere) {
    auto m = h.official();
    // Two mods come from here and UPPER.JAR adds a third, while readme.txt does not count. That is
    // why the expected .minecraft row reads 3 mods.
    make_game_folder(m, {.mods = 2, .worlds = 1, .options = true});
    pbtest::write_file(m / "mods" / "readme.txt", "not a mod");
    pbtest::write_file(m / "mods" / "UPPER.JAR", "jar");
    // Sorted by bytes, "1.20.1" < "1.21.4" < "fabric-…", so the fabric folder is last. The
    // folder's own row therefore reads 1.21.4 and fabric, with no loader version.
    for (auto v : {"1.20.1", "1.21.4", "fabric-loader-0.16.9-1.21.4"}) fs::create_directories(m / "versions" / v);
    // The real profiles file has no profile with a game folder of its own; add three.
    auto profiles = Value::parse(fixture_text("launchers/official/launcher_profiles.json"));
    // A relative gameDir resolves against the official folder. With an empty name, the row is
    // named by its version id, and "1.14.4-forge-28.2.0" yields game version 1.14.4 and forge but
    // no loader version.
    profiles["profiles"]["zz-relative"] = {{"gameDir", "modded"}, {"lastVersionId", "1.14.4-forge-28.2.0"}, {"name", ""}};
    // Its values come from the NeoForge description written below: inheritsFrom gives 1.21.1 and
    // the library coordinate gives loader version 21.1.77. The profiles appear in key order aa,
    // mm, zz after the folder's own row.
    profiles["profiles"]["aa-absolute"] = {{"gameDir", elsewhere.string()}, {"lastVersionId", "NeoForge 21.1.77"},
                                           {"name", "Elsewhere"}};
    // An id that climbs out of versions/: the description it would reach is never read.
    profiles["profiles"]["mm-climbing"] = {{"gameDir", "modded"}, {"lastVersionId", "../trap"}, {"name", "Climbing"}};
    // Replaces the launcher's profiles file with the fixture plus the three added profiles.
    pbtest::write_file(m / "launcher_profiles.json", profiles.dump(2));
    // versions/../trap/../trap.json is trap.json beside versions/
    fs::create_directories(m / "trap");
    // This description names fabric 9.9 on 1.99, yet the Climbing row expects no game version and
    // vanilla, so the escaping id is not followed.
    pbtest::write_file(m / "trap.json",
                       Value({{"inheritsFrom", "1.99"}, {"libraries", {{{"name", "net.fabricmc:fabric-loader:9.9"}}}}}).dump());
    // Both the relative and the climbing profile point at "modded", so both of their rows show
    // these 3 mods.
    make_game_folder(m / "modded", {.mods = 3});
    // The absolute profile's folder lies outside HOME and holds 2 worlds and nothing else.
    make_game_folder(elsewhere, {.worlds = 2});
    // (a capital letter sorts before the fabric folder, which stays the newest)
    write_version(m / "versions", "NeoForge 21.1.77",
                  {{"inheritsFrom", "1.21.1"}, {"libraries", {{{"name", "net.neoforged:neoforge:21.1.77:universal"}}}}});
}

// Adds one or more sources for every launcher on top of the official one, including flatpak and
// older-name variants. The expected list in the scan test follows this setup.
void make_everything(const Homes& h, const fs::path& elsewhere) {
    make_official(h, elsewhere);
    // Settings alone make a candidate: this folder yields the row with 0/0/0/cfg.
    make_game_folder(h.official_flatpak(), {.config = true});

    auto g = h.tlauncher();
    // The TLauncher game folder is named after a version id. The matching version JSON supplies
    // game version 1.21.1 and loader version 0.16.9.
    make_game_folder(g / "home" / "fabric-loader-0.16.9-1.21.1", {.mods = 1, .packs = 1});
    pbtest::write_file(g / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json",
                       fixture_text("loaders/fabric/fabric-loader-0.16.9-1.21.1.installer-profile.json"));

    auto fb = h.fernbrook();
    // This Forge version description yields the loader version "1.12.2-14.23.5.2860", game version
    // included.
    make_game_folder(fb / "instances" / "1.12.2-forge-14.23.5.2860", {.mods = 4});
    pbtest::write_file(fb / "versions/1.12.2-forge-14.23.5.2860/1.12.2-forge-14.23.5.2860.json",
                       fixture_text("loaders/forge/1.12.2-forge-14.23.5.2860.version.json"));
    // shader packs and screenshots alone are nothing to import
    pbtest::write_file(fb / "instances/Shaders only/shaderpacks/bsl.zip", "zip");
    // Because this instance holds only shader packs and screenshots, it produces no row.
    pbtest::write_file(fb / "instances/Shaders only/screenshots/a.png", "png");

    // Prism keeps the game below the instance's ".minecraft", and the reported gameDir points
    // there.
    make_prism_instance(h.prism(), "Forge 1.19.2", "launchers/prism/forge-1.19.2.mmc-pack.json", ".minecraft",
                        {.mods = 2, .config = true});
    // A non-instance file at the instances root produces no row.
    pbtest::write_file(h.prism() / "instgroups.json", "{}");
    // The flatpak instance uses "minecraft" without a dot; the gameDir check at the end of the
    // scan test covers this.
    make_prism_instance(h.prism_flatpak(), "Babric", "launchers/prism/babric-b1.7.3.mmc-pack.json", "minecraft",
                        {.worlds = 1});
    // MultiMC instances are reported under the "Prism Launcher" label.
    make_prism_instance(h.multimc_home(), "Old MultiMC", "launchers/prism/forge-1.19.2.mmc-pack.json", "minecraft",
                        {.packs = 2});

    // Loader text "forge-47.2.0" becomes forge with loader version "1.20.1-47.2.0", prefixed by
    // the game version.
    make_curseforge_instance(h.curseforge() / "All the Mods", "1.20.1", "forge-47.2.0", {.mods = 5, .config = true});

    // The loader "Fabric" is reported in lower case, and the loader version is read from the
    // nested "id".
    make_modrinth_profile(h.modrinth() / "Fabulous",
                          {{"game_version", "1.21.1"}, {"loader", "Fabric"}, {"loader_version", {{"id", "0.16.9"}}}},
                          {.mods = 1});
    // With no profile data, the row takes quilt and 1.20.4 from the folder name "quilt-1.20.4".
    make_modrinth_profile(h.theseus() / "quilt-1.20.4", nullptr, {.options = true});
    // A liteloader profile is reported as vanilla with its game version kept.
    make_modrinth_profile(h.modrinth_flatpak() / "Lite", {{"game_version", "1.12.2"}, {"loader", "liteloader"}},
                          {.mods = 1});
}

} // namespace

// On Windows no environment variable moves the known folders the runner scans
// (HOME and XDG_DATA_HOME are Linux's): WindowsPlacesOfEveryLauncher and
// WindowsScansBelowTheKnownFolders cover the Windows places.
#ifdef _WIN32
#define SKIP_LINUX_PLACES() GTEST_SKIP() << "the Linux places of the other launchers"
#else
// Off Windows the macro expands to nothing and the test runs.
#define SKIP_LINUX_PLACES()
#endif

TEST(ImportScan, FindsEverySourceWithItsLabelDetectionAndCounts) {
    SKIP_LINUX_PLACES();
    Env env;
    pbtest::TempDir elsewhere;
    // An absolute game folder outside HOME, used by the "Elsewhere" profile.
    make_everything(env.homes, elsewhere / "game");
    auto r = env.call("import_scan");
    // ASSERT stops the test here, so the indexing below never meets an error reply.
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    std::vector<std::string> rows;
    for (const auto& c : r["ok"]) rows.push_back(row(c));
    // Rows are grouped by launcher in a fixed order: official, TLauncher, Fernbrook, Prism,
    // CurseForge, Modrinth. Within the official group the folder comes first, then its profiles,
    // then the flatpak copy.
    std::vector<std::string> expected = {
        // byte order puts letters after digits: the folder's own version is fabric
        "Minecraft Launcher | .minecraft | 1.21.4 | fabric | - | 3/0/1/cfg",
        "Minecraft Launcher | Elsewhere | 1.21.1 | neoforge | 21.1.77 | 0/0/2/-",
        "Minecraft Launcher | Climbing | - | vanilla | - | 3/0/0/-",
        "Minecraft Launcher | 1.14.4-forge-28.2.0 | 1.14.4 | forge | - | 3/0/0/-",
        "Minecraft Launcher | .minecraft | - | vanilla | - | 0/0/0/cfg",
        "TLauncher | fabric-loader-0.16.9-1.21.1 | 1.21.1 | fabric | 0.16.9 | 1/1/0/-",
        "Fernbrook | 1.12.2-forge-14.23.5.2860 | 1.12.2 | forge | 1.12.2-14.23.5.2860 | 4/0/0/-",
        "Prism Launcher | Forge 1.19.2 | 1.19.2 | forge | 1.19.2-43.2.11 | 2/0/0/cfg",
        "Prism Launcher | Babric | b1.7.3 | fabric | 0.14.14 | 0/0/1/-",
        "Prism Launcher | Old MultiMC | 1.19.2 | forge | 1.19.2-43.2.11 | 0/2/0/-",
        "CurseForge | All the Mods | 1.20.1 | forge | 1.20.1-47.2.0 | 5/0/0/cfg",
        "Modrinth App | Fabulous | 1.21.1 | fabric | 0.16.9 | 1/0/0/-",
        "Modrinth App | quilt-1.20.4 | 1.20.4 | quilt | - | 0/0/0/cfg",
        "Modrinth App | Lite | 1.12.2 | vanilla | - | 1/0/0/-",
    };
    EXPECT_EQ(rows, expected);

    // Row 0 is the official folder's own row, whose gameDir is the launcher folder itself.
    auto& first = r["ok"][0];
    EXPECT_EQ(first["gameDir"], env.homes.official().string());
    // Keys in their fixed order; a relative profile folder lies in the launcher's folder.
    std::vector<std::string> keys;
    // Collects keys in the order the object yields them, so the check also fixes the key order of
    // every candidate.
    for (auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"launcher", "name", "gameDir", "gameVersion", "loader", "loaderVersion",
                                              "mods", "resourcepacks", "worlds", "hasConfig"}));
    // Row 3 is the "zz-relative" profile, whose "modded" resolves below the official folder.
    EXPECT_EQ(r["ok"][3]["gameDir"], (env.homes.official() / "modded").string());
    // Prism rows point at the game subfolder, not at the instance folder.
    EXPECT_EQ(r["ok"][7]["gameDir"], (env.homes.prism() / "Forge 1.19.2/.minecraft").string());
    EXPECT_EQ(r["ok"][8]["gameDir"], (env.homes.prism_flatpak() / "Babric/minecraft").string());
}

// With nothing installed the reply is still "ok", holding an empty array rather than an error.
TEST(ImportScan, NoLauncherGivesAnEmptyList) {
    Env env;
    auto r = env.call("import_scan");
    EXPECT_EQ(r["ok"], Json::array()) << r.dump();
}

// Without a usable HOME (and no XDG_DATA_HOME) nothing is scanned: above all
// not the working folder, even when it looks like a launcher's home.
TEST(ImportScan, UnresolvableFoldersSkipTheirSourcesInsteadOfTheWorkingFolder) {
    // The working folder is filled with launcher-shaped folders for three sources; the scan must
    // not find them through a relative HOME.
    SKIP_LINUX_PLACES();
    pbtest::TempDir data, cwd;
    Homes here{cwd.path()};
    make_game_folder(here.official(), {.mods = 1});
    make_prism_instance(here.prism(), "P", "launchers/prism/forge-1.19.2.mmc-pack.json", ".minecraft", {.mods = 1});
    make_game_folder(cwd / "curseforge/minecraft/Instances/C", {.mods = 1});
    // The process working folder is switched for the loop and restored afterwards, so later tests
    // see the old one.
    auto old = fs::current_path();
    fs::current_path(cwd.path());
    struct Case {
        std::string home;
        std::string xdg;
        size_t found;
    };
    // A relative HOME or XDG_DATA_HOME names no place; an absolute XDG_DATA_HOME
    // still serves the sources kept below it.
    for (auto c : {Case{".", ".", 0}, Case{".", ".local/share", 0}, Case{".", (cwd / ".local/share").string(), 1}}) {
        // Only HOME and XDG_DATA_HOME are passed here, unlike Env, which also sets
        // XDG_CONFIG_HOME.
        auto r = pbtest::call_cmd({data.path(), {}, {{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg}}}, "import_scan");
        EXPECT_EQ(r["ok"].size(), c.found) << c.home << " " << c.xdg << " " << r.dump();
    }
    fs::current_path(old);
}

// Every picked folder is labelled "Folder". The gameDir is the inner game folder where one exists,
// else the path exactly as given.
TEST(ImportScanFolder, DescribesAPickedFolder) {
    Env env;
    auto prism = make_prism_instance(env.homes.prism(), "Pack", "launchers/prism/forge-1.19.2.mmc-pack.json",
                                     ".minecraft", {.mods = 1});
    auto cf = env.homes.curseforge() / "CF";
    make_curseforge_instance(cf, "1.20.1", "fabric-0.15.7", {.worlds = 1});
    pbtest::TempDir plain;
    make_game_folder(plain / "fabric-loader-0.16.9-1.21.4", {.config = true});
    // A folder whose name ends in .jar counts as a mod, so the expected row reads 1 mod.
    pbtest::write_file(plain / "fabric-loader-0.16.9-1.21.4/mods/a folder.jar/x", "a folder named .jar counts");
    // A ".disabled" pack is not counted, leaving resourcepacks at 0.
    pbtest::write_file(plain / "fabric-loader-0.16.9-1.21.4/resourcepacks/pack.zip.disabled", "does not count");
    // A name outside ASCII, as the player's text gives it (UTF-8).
    const auto accented = plain.path() / pb::fs::path_from_utf8("Création ü");
    make_game_folder(accented / "minecraft", {.worlds = 1});

    struct Case {
        fs::path path;
        std::string row;
        fs::path game;
    };
    for (const auto& c : {
             // The second case keeps the trailing slash: the name is still "CF", and gameDir
             // echoes the path with its slash.
             Case{prism, "Folder | Pack | 1.19.2 | forge | 1.19.2-43.2.11 | 1/0/0/-", prism / ".minecraft"},
             Case{cf.string() + "/", "Folder | CF | 1.20.1 | fabric | 0.15.7 | 0/0/1/-", cf.string() + "/"},
             Case{plain / "fabric-loader-0.16.9-1.21.4",
                  "Folder | fabric-loader-0.16.9-1.21.4 | 1.21.4 | fabric | - | 1/0/0/cfg",
                  plain / "fabric-loader-0.16.9-1.21.4"},
             Case{plain / "fabric-loader-0.16.9-1.21.4/mods/..",
                  "Folder | Imported | - | vanilla | - | 1/0/0/cfg", plain / "fabric-loader-0.16.9-1.21.4/mods/.."},
             Case{accented, "Folder | Création ü | - | vanilla | - | 0/0/1/-", accented / "minecraft"},
         }) {
        // The path is sent as UTF-8 text, the way the player's input arrives.
        auto r = env.call("import_scan_folder", {{"path", pb::fs::path_to_utf8(c.path)}});
        ASSERT_TRUE(r.contains("ok")) << c.path << r.dump();
        EXPECT_EQ(row(r["ok"]), c.row);
        EXPECT_EQ(r["ok"]["gameDir"], pb::fs::path_to_utf8(c.game));
    }
}

// Each refused path returns an "err" text instead of "ok".
TEST(ImportScanFolder, RefusesWhatCannotBeImportedWithItsText) {
    Env env;
    pbtest::TempDir t;
    pbtest::write_file(t / "file.txt", "x");
    // Shader packs alone do not make the folder importable.
    make_game_folder(t / "only shaders", {});
    pbtest::write_file(t / "only shaders/shaderpacks/a.zip", "zip");
    // A missing path, a plain file and a shaders-only folder all get this same text.
    const std::string nothing = "That folder has no mods, worlds, resource packs or settings to import";
    const std::string own = "That folder holds Pebblehorn's own data and cannot be imported: ";
    // The data root and every folder around it would copy the launcher into itself.
    make_game_folder(env.data.path(), {.options = true});
    struct Case {
        Json args;
        std::string err;
    };
    for (const auto& c : {
             Case{{{"path", (t / "missing").string()}}, nothing},
             Case{{{"path", (t / "file.txt").string()}}, nothing},
             Case{{{"path", (t / "only shaders").string()}}, nothing},
             Case{{{"path", env.data.path().string()}}, own + env.data.path().string()},
             Case{{{"path", env.data.path().parent_path().string()}}, own + env.data.path().parent_path().string()},
             Case{{{"path", 5}}, "invalid args `path` for command `import_scan_folder`: invalid type: integer `5`, expected a string"},
             Case{Json::object(), "invalid args `path` for command `import_scan_folder`: command import_scan_folder missing required key path"},
         }) {
        auto r = env.call("import_scan_folder", c.args);
        // value() yields "" when no "err" is present, so an unexpected success fails the
        // comparison.
        EXPECT_EQ(r.value("err", ""), c.err) << c.args.dump() << r.dump();
    }
}

// The places of the other launchers on Windows: below the roaming
// application-data folder R and the profile P. Scanned here over a fake R and
// P, with names outside ASCII.
TEST(ImportScan, WindowsPlacesOfEveryLauncher) {
    // r stands for the roaming application-data folder and p for the profile folder, both fakes
    // below temporary folders.
    pbtest::TempDir r, p;
    // Builds a path from UTF-8 text, so the non-ASCII names below are the same on every platform.
    auto u = [](const char* text) { return pb::fs::path_from_utf8(text); };
    make_game_folder(r / ".minecraft", {.mods = 1});
    // On Windows, TLauncher game folders lie below .tlauncher/legacy/Minecraft/game/home.
    make_game_folder(r / ".tlauncher/legacy/Minecraft/game/home" / u("Été"), {.worlds = 1});
    auto fernbrook = r / ".fernbrook";
    make_game_folder(fernbrook / "instances" / u("Fabric é 1.21.1"), {.mods = 2});
    // The version description carries the same non-ASCII name as the instance, and the row takes
    // fabric 0.16.9 on 1.21.1 from it.
    write_version(fernbrook / "versions", "Fabric é 1.21.1",
                  {{"inheritsFrom", "1.21.1"}, {"libraries", {{{"name", "net.fabricmc:fabric-loader:0.16.9"}}}}});
    make_prism_instance(r / "PrismLauncher/instances", "Ünïcode", "launchers/prism/forge-1.19.2.mmc-pack.json",
                        ".minecraft", {.mods = 1});
    make_prism_instance(r / "MultiMC/instances", "Old", "launchers/prism/forge-1.19.2.mmc-pack.json", "minecraft",
                        {.packs = 1});
    make_curseforge_instance(p / "curseforge/minecraft/Instances/All the Mods", "1.20.1", "forge-47.2.0", {.mods = 3});
    make_modrinth_profile(r / "ModrinthApp/profiles/Fabulous",
                          {{"game_version", "1.21.1"}, {"loader", "Fabric"}, {"loader_version", {{"id", "0.16.9"}}}},
                          {.mods = 1});
    make_modrinth_profile(r / "com.modrinth.theseus/profiles/quilt-1.20.4", nullptr, {.options = true});
    // Linux places below the same folders are not Windows places.
    make_game_folder(p / ".minecraft", {.mods = 1});
    make_game_folder(r / "multimc/instances/x", {.mods = 1});

    namespace im = pb::importer;
    std::vector<std::string> rows, dirs;
    // Scans the folder lists directly instead of through the runner, so this test runs on every
    // platform.
    for (const auto& c : im::scan(im::windows_launcher_folders(r.path(), p.path()))) {
        rows.push_back(row(im::candidate_to_json(c)));
        dirs.push_back(c.gameDir);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "Minecraft Launcher | .minecraft | - | vanilla | - | 1/0/0/-",
                        "TLauncher | Été | - | vanilla | - | 0/0/1/-",
                        "Fernbrook | Fabric é 1.21.1 | 1.21.1 | fabric | 0.16.9 | 2/0/0/-",
                        "Prism Launcher | Ünïcode | 1.19.2 | forge | 1.19.2-43.2.11 | 1/0/0/-",
                        "Prism Launcher | Old | 1.19.2 | forge | 1.19.2-43.2.11 | 0/1/0/-",
                        "CurseForge | All the Mods | 1.20.1 | forge | 1.20.1-47.2.0 | 3/0/0/-",
                        "Modrinth App | Fabulous | 1.21.1 | fabric | 0.16.9 | 1/0/0/-",
                        "Modrinth App | quilt-1.20.4 | 1.20.4 | quilt | - | 0/0/0/cfg",
                    }));
    ASSERT_EQ(dirs.size(), 8u);
    // Expected dirs use the platform's preferred separator, matching the gameDir text that the
    // scan returns.
    auto text = [](const fs::path& path) { return pb::fs::path_to_utf8(fs::path(path).make_preferred()); };
    EXPECT_EQ(dirs[1], text(r / ".tlauncher/legacy/Minecraft/game/home" / u("Été")));
    EXPECT_EQ(dirs[3], text(r / "PrismLauncher/instances" / u("Ünïcode") / ".minecraft"));
    EXPECT_EQ(dirs[5], text(p / "curseforge/minecraft/Instances/All the Mods"));

    // A base that cannot be resolved leaves its sources out.
    auto no_profile = im::windows_launcher_folders(r.path(), std::nullopt);
    EXPECT_TRUE(no_profile.curseforge.empty());
    EXPECT_EQ(no_profile.prism.size(), 2u);
    // With neither base resolved, every launcher's list is empty.
    auto neither = im::windows_launcher_folders(std::nullopt, std::nullopt);
    EXPECT_TRUE(neither.official.empty() && neither.tlauncher.empty() && neither.fernbrook.empty() &&
                neither.prism.empty() && neither.curseforge.empty() && neither.modrinth.empty());
}

// On Windows the scan looks below the shell's known folders.
TEST(ImportScan, WindowsScansBelowTheKnownFolders) {
#ifndef _WIN32
    // Off Windows there are no known folders to compare, so the test is skipped.
    GTEST_SKIP() << "Linux looks below the home and data folders (the tests above)";
#else
    namespace im = pb::importer;
    using pb::platform::KnownFolder;
    auto roaming = pb::platform::known_folder(KnownFolder::RoamingAppData);
    auto profile = pb::platform::known_folder(KnownFolder::Profile);
    // Both known folders must resolve; otherwise the comparisons below are meaningless.
    ASSERT_TRUE(roaming && profile);
    // With no arguments, the folder lists must equal those built from the real roaming and profile
    // folders.
    auto here = im::launcher_folders();
    auto expected = im::windows_launcher_folders(roaming, profile);
    EXPECT_EQ(here.official, expected.official);
    EXPECT_EQ(here.tlauncher, expected.tlauncher);
    EXPECT_EQ(here.fernbrook, expected.fernbrook);
    EXPECT_EQ(here.prism, expected.prism);
    EXPECT_EQ(here.curseforge, expected.curseforge);
    EXPECT_EQ(here.modrinth, expected.modrinth);
    ASSERT_EQ(here.curseforge.size(), 1u);
    // Expected paths are written with backslashes, the Windows separator.
    EXPECT_EQ(here.curseforge[0], *profile / "curseforge\\minecraft\\Instances");
    EXPECT_EQ(here.official[0], *roaming / ".minecraft");
#endif
}
