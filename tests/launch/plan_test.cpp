// The steps before the plan name the folders and look up what the command line
// names; the launch's plan then runs over records read from real version files and facts that
// name folders which do not exist: the plan never looks at the disk.
#include <gtest/gtest.h>

#include <functional>

#include "launch/args.hpp"
#include "launch/plan.hpp"
#include "mojang/version.hpp"
#include "support/game_layout.hpp"
#include "support/testing.hpp"

using namespace pb;
using namespace pb::launch;
using Args = std::vector<std::string>;

namespace {

// Parses a version record from a fixture file and throws with the parser's message on failure, so
// a broken fixture stops the test instead of yielding an empty record.
mojang::VersionJson version_file(const std::string& rel) {
    auto v = mojang::parse_version_json(pbtest::read_file(pbtest::fixture(rel)));
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
}

// Same as version_file, but for JSON written inline, for cases that need a record no real file
// has.
mojang::VersionJson version_text(const std::string& text) {
    auto v = mojang::parse_version_json(text);
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
}

// None of these folders exist; the plan only joins them into strings, which is why the expected
// lists can spell them out in full.
const std::string kRoot = "/nowhere/pebblehorn";
const std::string kGame = kRoot + "/instances/plan/.minecraft";
const std::string kNatives = kRoot + "/instances/plan/natives";
const std::string kAssets = kRoot + "/meta/assets";
const std::string kLog = kAssets + "/log_configs/client-1.12.xml";

// os is stored by address, so the constants passed in must outlive the returned facts. The three
// classpath entries, in this order, give kLinuxCp and kWindowsCp below.
LaunchFacts facts_on(const platform::OsConstants& os) {
    LaunchFacts f;
    f.folders = {kGame, kNatives, kAssets, kRoot + "/meta/libraries", kRoot + "/cosmetics.json"};
    f.files.classpath = {kRoot + "/meta/libraries/a.jar", kRoot + "/meta/libraries/b.jar", kRoot + "/client.jar"};
    f.files.log_config = kLog;
    f.os = &os;
    return f;
}

// Joins argument groups in order, so each expected line can be written as the sections it is made
// of.
Args concat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The session's fields reach the command line as --username, --uuid, --accessToken, --userType and
// --xuid, as modern_game shows.
const accounts::GameSession kSession{"Steve", "0123456789abcdef0123456789abcdef", "SECRET", "msa", "2535"};

// The options the modern record's jvm list expands to: the natives folder under four names, the
// brand options, then the classpath after -cp. Callers put the memory options before it and the
// log option after it.
Args modern_jvm(const std::string& classpath) {
    return {"-Djava.library.path=" + kNatives, "-Djna.tmpdir=" + kNatives,
            "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + kNatives, "-Dio.netty.native.workdir=" + kNatives,
            "-Dminecraft.launcher.brand=Pebblehorn", "-Dminecraft.launcher.version=1.0.1", "-cp", classpath};
}

// Game arguments the modern record yields; --clientId is filled from Settings.microsoftClientId,
// which the loop sets to "client-id".
Args modern_game(const std::string& id) {
    return {"--username", "Steve", "--version", id, "--gameDir", kGame, "--assetsDir", kAssets, "--assetIndex", "17",
            "--uuid", kSession.uuid, "--accessToken", "SECRET", "--clientId", "client-id", "--xuid", "2535",
            "--userType", "msa", "--versionType", "release"};
}

// Classpath entries are joined in facts order with the system's separator: a colon on Linux, a
// semicolon on Windows.
const std::string kLinuxCp = kRoot + "/meta/libraries/a.jar:" + kRoot + "/meta/libraries/b.jar:" + kRoot + "/client.jar";
const std::string kWindowsCp = kRoot + "/meta/libraries/a.jar;" + kRoot + "/meta/libraries/b.jar;" + kRoot + "/client.jar";

} // namespace

// Each case starts from the same instance and facts, lets adjust change them, plans, and compares
// the whole argument list, so any reordering or extra option fails the case.
TEST(Plan, CommandLineTable) {
    const auto modern = version_file("mojang/versions/1.21.1.json");
    const auto fabric = mojang::merge_versions(
        version_file("loaders/fabric/fabric-loader-0.16.9-1.21.1.installer-profile.json"), modern);
    // This record carries minecraftArguments only, the form the legacy case below expands.
    const auto legacy = version_file("mojang/versions/1.8.9.json");
    // minecraftArguments beside a game list: the list wins; an empty jvm list
    // gives the three built-in options; an unknown placeholder stays.
    const auto both = version_text(R"({"id": "both", "mainClass": "M", "minecraftArguments": "--ignored ${auth_uuid}",
        "arguments": {"jvm": [], "game": ["--x", "${unknown}", {"rules": [{"action": "allow", "features":
        {"has_custom_resolution": true}}], "value": ["--w", "${resolution_width}x${resolution_height}"]},
        {"rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "linux"}}],
        "value": "--not-on-linux"}]}})");
    // Neither argument form, no asset index: "legacy" assets in the game folder.
    const auto bare = version_text(R"({"id": "bare", "mainClass": "M", "type": "old_alpha"})");

    // version refers to records that live for the whole test; adjust may be empty, and then the
    // loop's defaults stand.
    struct Case {
        std::string name;
        const mojang::VersionJson& version;
        std::function<void(Instance&, LaunchFacts&)> adjust;
        std::optional<std::string> server;
        Args want;
    };
    // Memory 4096 gives -Xmx4096M and -Xms2048M, while 1000 gives -Xmx1000M and -Xms512M. Windows
    // adds a heap-dump option and the semicolon separator. A server goes after
    // --quickPlayMultiplayer for the modern record, with its surrounding spaces trimmed, but is
    // split into --server and --port for minecraftArguments and for a record with neither form. A
    // width given alone comes with --height 720 there.
    const Case cases[] = {
        {"vanilla modern", modern, {}, std::nullopt,
         concat({{"-Xmx4096M", "-Xms2048M"}, modern_jvm(kLinuxCp), {"-Dlog4j.configurationFile=" + kLog},
                 {"net.minecraft.client.main.Main"}, modern_game("1.21.1")})},
        {"vanilla modern on Windows", modern,
         [](Instance&, LaunchFacts& f) { f.os = &platform::windows_os(); }, std::nullopt,
         concat({{"-Xmx4096M", "-Xms2048M",
                  "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
                 modern_jvm(kWindowsCp), {"-Dlog4j.configurationFile=" + kLog}, {"net.minecraft.client.main.Main"},
                 modern_game("1.21.1")})},
        {"modern: custom size feature, player options, no log file, server", modern,
         [](Instance& i, LaunchFacts& f) {
             // With both width and height set, the custom size feature holds and the record's
             // --width/--height pair is added after the other game arguments.
             i.width = 1920;
             i.height = 1080;
             i.memoryMb = 1000;
             // Player options are split on spaces with quotes grouping, so "-Dtitle=a b" stays one
             // argument; -cp and its value are left out, so the launcher's classpath is the only
             // one.
             i.jvmArgs = "-XX:+UseG1GC -cp evil.jar \"-Dtitle=a b\"";
             // With no log configuration, the expected list has no -Dlog4j option.
             f.files.log_config.reset();
         },
         " mc.example.net:25570 ",
         concat({{"-Xmx1000M", "-Xms512M", "-XX:+UseG1GC", "-Dtitle=a b"}, modern_jvm(kLinuxCp),
                 {"net.minecraft.client.main.Main"}, modern_game("1.21.1"),
                 {"--width", "1920", "--height", "1080", "--quickPlayMultiplayer", "mc.example.net:25570"}})},
        {"loader profile inheriting", fabric, {}, std::nullopt,
         concat({{"-Xmx4096M", "-Xms2048M"}, modern_jvm(kLinuxCp),
                 {"-DFabricMcEmu= net.minecraft.client.main.Main ", "-Dlog4j.configurationFile=" + kLog},
                 {"net.fabricmc.loader.impl.launch.knot.KnotClient"}, modern_game("fabric-loader-0.16.9-1.21.1")})},
        {"legacy minecraftArguments, width only, server", legacy,
         [](Instance& i, LaunchFacts&) { i.width = 1920; }, "192.168.1.20:25570",
         {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + kNatives, "-cp", kLinuxCp,
          "-Dlog4j.configurationFile=" + kLog, "net.minecraft.client.main.Main", "--username", "Steve", "--version", "1.8.9", "--gameDir", kGame,
          "--assetsDir", kAssets, "--assetIndex", "1.8", "--uuid", kSession.uuid, "--accessToken", "SECRET",
          "--userProperties", "{}", "--userType", "msa", "--width", "1920", "--height", "720", "--server",
          "192.168.1.20", "--port", "25570"}},
        {"game list beside minecraftArguments, rules and features", both,
         [](Instance& i, LaunchFacts&) {
             // 800 and 600 fill ${resolution_width}x${resolution_height} as the single argument
             // 800x600; the --ignored from minecraftArguments never appears.
             i.width = 800;
             i.height = 600;
         },
         std::nullopt,
         {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + kNatives, "-cp", kLinuxCp, "M", "--x", "${unknown}",
          "--w", "800x600"}},
        // The size feature needs both: a width or a height alone leaves it out.
        {"game list, width only", both, [](Instance& i, LaunchFacts&) { i.width = 800; }, std::nullopt,
         {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + kNatives, "-cp", kLinuxCp, "M", "--x", "${unknown}"}},
        {"game list, height only", both, [](Instance& i, LaunchFacts&) { i.height = 600; }, std::nullopt,
         {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + kNatives, "-cp", kLinuxCp, "M", "--x", "${unknown}"}},
        {"game list beside minecraftArguments, no size, on Windows", both,
         [](Instance&, LaunchFacts& f) { f.os = &platform::windows_os(); }, std::nullopt,
         {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + kNatives, "-cp", kWindowsCp, "M", "--x", "${unknown}",
          "--not-on-linux"}},
        {"neither argument form", bare, [](Instance& i, LaunchFacts&) { i.width = 640; }, "h:1",
         {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + kNatives, "-cp", kLinuxCp, "M", "--width", "640",
          "--height", "720", "--server", "h", "--port", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Defaults every case shares; cases change them only through adjust.
        Instance instance;
        instance.id = "plan";
        instance.memoryMb = 4096;
        LaunchFacts facts = facts_on(platform::linux_os());
        // An environment entry that the plan must pass through unchanged, checked against r->env
        // below.
        facts.env = {{"DRI_PRIME", "1"}};
        if (c.adjust) c.adjust(instance, facts);
        Settings settings;
        settings.microsoftClientId = "client-id";
        // Linux facts unless adjust swapped the os; the server string goes in untrimmed, so the
        // trimming is done by plan.
        auto r = plan(instance, kSession, c.version, settings, c.server, facts);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->args, c.want);
        // main_class_at indexes the main class inside args; it must match the record's main class,
        // which for the loader profile is the loader's own and not the base record's.
        EXPECT_EQ(r->args.at(r->main_class_at), *c.version.main_class);
        // The game folder comes from the facts, whatever the record.
        EXPECT_EQ(r->game_dir, kGame);
        EXPECT_EQ(r->env, facts.env);
    }
}

// The game assets folder and the version type follow the version's asset id.
// The folder is named below the given ones with this system's separator.
TEST(Plan, AssetsFolderAndVersionType) {
#ifdef _WIN32
    // The separator under the given folders is the host's, so the expected paths depend on the
    // build platform while the facts keep forward slashes.
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    struct Case {
        std::string assets; // the version's "assets"; "" for none
        std::string want_assets_folder, want_type;
    };
    // An empty, pre-1.6 or legacy assets id gives the resources folder inside the game folder; 1.8
    // gives virtual/1.8 under the assets folder. Every case yields release, though none sets a
    // type.
    const Case cases[] = {
        {"", kGame + sep + "resources", "release"},
        {"pre-1.6", kGame + sep + "resources", "release"},
        {"legacy", kGame + sep + "resources", "release"},
        {"1.8", kAssets + sep + "virtual" + sep + "1.8", "release"},
    };
    for (const auto& c : cases) {
        // Adds the assets member only when the case has one, so the empty case has no such key at
        // all.
        std::string assets = c.assets.empty() ? "" : ", \"assets\": \"" + c.assets + "\"";
        // The two placeholders are the only game arguments, so they end the list and the check
        // below reads them as the last two.
        auto v = version_text(R"({"id": "v", "mainClass": "M", "minecraftArguments": "${game_assets} ${version_type}")" +
                              assets + "}");
        Instance instance;
        // A default Instance with default Settings, so only the record's assets id varies.
        auto r = plan(instance, kSession, v, Settings{}, std::nullopt, facts_on(platform::linux_os()));
        ASSERT_TRUE(r) << c.assets;
        EXPECT_EQ(Args(r->args.end() - 2, r->args.end()), (Args{c.want_assets_folder, c.want_type})) << c.assets;
    }
}

TEST(Plan, Refusals) {
    const auto modern = version_file("mojang/versions/1.21.1.json");
    auto no_main = modern;
    // Without a main class the plan fails, since the command line has nothing to run.
    no_main.main_class.reset();
    Instance instance;
    const auto facts = facts_on(platform::linux_os());
    auto r = plan(instance, kSession, no_main, Settings{}, std::nullopt, facts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "version has no main class");
    // A server string shaped like a JVM option fails with the address error.
    auto bad = plan(instance, kSession, modern, Settings{}, std::string("-XX:+Evil"), facts);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Invalid server address");
    // A string of only spaces counts as no server, and planning succeeds.
    EXPECT_TRUE(plan(instance, kSession, modern, Settings{}, std::string("   "), facts)); // blank: no server
}

// What the plan is told is what the disk holds: a missing client jar or log
// configuration is left out, an unsafe log configuration id fails.
TEST(LaunchFiles, WhatIsMissingIsLeftOut) {
    // Stores a real version record under the test home and prepares it with a Java path; unlike
    // plan, these steps touch the disk.
    pbtest::store_version("mojang/versions/1.21.1.json", "1.21.1");
    const auto prepared = pbtest::prepared_for("1.21.1", "/usr/bin/java");
    const Instance instance = pbtest::new_instance("Files", "1.21.1", "vanilla");
    // launch_folders names the game and natives folders under the home's instances folder, by
    // instance id.
    auto folders = launch_folders(instance);
    ASSERT_TRUE(folders) << folders.error().to_string();
    const auto inst = pbtest::home() / "instances" / instance.id;
    EXPECT_EQ(folders->game_dir, inst / ".minecraft");
    EXPECT_EQ(folders->natives_dir, inst / "natives");
    // Removing the folder and naming it again shows that launch_folders does not create it.
    stdfs::remove_all(folders->game_dir);
    ASSERT_TRUE(launch_folders(instance));
    EXPECT_FALSE(stdfs::exists(folders->game_dir)); // named, not made
    // make_game_folder creates the game folder; for this record it adds no resources folder, since
    // the shared assets are used.
    ASSERT_TRUE(make_game_folder(*folders, prepared.version));
    EXPECT_TRUE(stdfs::is_directory(folders->game_dir));
    EXPECT_FALSE(stdfs::exists(folders->game_dir / "resources")); // the shared assets are given

    // The client jar path comes from the record; with_jar is the prepared classpath plus that jar,
    // which find_launch_files returns while the jar exists.
    const auto jar = *mojang::version_jar_path(prepared.version);
    const auto log = folders->assets_dir / "log_configs" / "client-1.12.xml";
    // A log configuration at the path the record's logging entry names, under assets/log_configs.
    pbtest::write_file(log, "<Configuration/>");
    auto with_jar = prepared.files.classpath;
    with_jar.push_back(jar);
    struct Case {
        std::string name;
        std::function<void(mojang::VersionJson&)> change;
        std::vector<stdfs::path> classpath;
        std::optional<stdfs::path> log_config;
    };
    // File removals in change are not undone, so the cases depend on order: the jar case also
    // lacks the log file that the case before removed.
    const Case cases[] = {
        {"all present", {}, with_jar, log},
        {"log configuration missing", [&](mojang::VersionJson&) { stdfs::remove(log); }, with_jar, std::nullopt},
        {"client jar missing too", [&](mojang::VersionJson&) { stdfs::remove(jar); }, prepared.files.classpath,
         std::nullopt},
        {"no logging entry", [](mojang::VersionJson& v) { v.logging.reset(); }, prepared.files.classpath,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case copies prepared, so record changes such as clearing logging do not carry over,
        // unlike file removals.
        auto p = prepared;
        if (c.change) c.change(p.version);
        auto files = find_launch_files(p, *folders);
        ASSERT_TRUE(files) << c.name << ": " << files.error().to_string();
        EXPECT_EQ(files->classpath, c.classpath) << c.name;
        EXPECT_EQ(files->log_config, c.log_config) << c.name;
    }
    auto unsafe = prepared;
    // A logging id that climbs out of the log folder is refused, with the id in the message.
    unsafe.version.logging->client->file.id = "../../evil.xml";
    auto refused = find_launch_files(unsafe, *folders);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "unsafe path rejected: ../../evil.xml");
}

// The oldest versions are given an assets folder inside the game folder: it
// is made with the game folder, so that it exists when its path goes to Java
// (where it must go by its short names, only what exists has them).
TEST(LaunchFiles, TheGameFolderHoldsTheAssetsFolderTheOldestVersionsAreGiven) {
    pbtest::store_version("mojang/versions/1.21.1.json", "1.21.1");
    const auto prepared = pbtest::prepared_for("1.21.1", "/usr/bin/java");
    const Instance instance = pbtest::new_instance("Old", "1.21.1", "vanilla");
    auto folders = launch_folders(instance);
    ASSERT_TRUE(folders) << folders.error().to_string();
    struct Case {
        const char* name;
        std::optional<std::string> assets; // none: no asset index and no "assets"
        bool made;
    };
    // pre-1.6, legacy and no assets id at all get a resources folder inside the game folder; 1.8
    // gets none and points at assets/virtual/1.8.
    const Case cases[] = {{"pre-1.6", "pre-1.6", true}, {"legacy", "legacy", true}, {"neither", std::nullopt, true},
                          {"1.8", "1.8", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no game folder, so a resources folder left by an earlier case
        // cannot pass a later check.
        stdfs::remove_all(folders->game_dir);
        auto version = prepared.version;
        // The asset index is cleared so that the assets id alone decides the folder.
        version.asset_index.reset();
        version.assets = c.assets;
        ASSERT_TRUE(make_game_folder(*folders, version));
        EXPECT_EQ(stdfs::is_directory(folders->game_dir / "resources"), c.made);
        EXPECT_EQ(game_assets_dir(version, *folders),
                  c.made ? folders->game_dir / "resources" : folders->assets_dir / "virtual" / "1.8");
    }
}
