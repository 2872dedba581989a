// Mod-loader installation: the Fabric/Quilt profile, the Forge/NeoForge
// installer jar (built here, run as a child Java process) and its checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/events.hpp"
#include "loaders/install.hpp"
#include "mojang/test_home.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"
#include "support/fake_game_services.hpp"
#include "support/jar_builder.hpp"
#include "support/testing.hpp"

using namespace pb::loaders;
using pb::Json;
namespace fs = std::filesystem;

namespace {

// Records the distinct stages a Progress reports, in order; emit takes the lock so that events
// arriving from more than one thread do not race on the list.
struct Stages : pb::events::EventSink {
    std::mutex m;
    std::vector<std::string> list;
    void emit(std::string_view, const Json& p) override {
        std::lock_guard g(m);
        // A stage is added only when it differs from the last one, so repeated events for a stage
        // collapse: "Starting", "Starting", "X" gives {"Starting", "X"}.
        if (list.empty() || list.back() != p["stage"]) list.push_back(p["stage"]);
    }
};

class LoaderInstallTest : public ::testing::Test {
protected:
    // Each test begins with empty meta and cache folders, and every request is routed to this
    // fixture's loopback server.
    void SetUp() override {
        pbtest::test_home();
        for (const fs::path& d : {pb::meta_dir(), pb::cache_dir()}) fs::remove_all(d);
        fs::create_directories(pb::meta_dir());
        pb::net::set_test_routing(server.routing());
    }
    // Runs install_loader with progress sent to stages and closes that progress whatever the
    // result, so stages holds the full sequence once this returns.
    pb::Result<std::string> install(const std::string& loader, const std::string& game, const std::string& v) {
        pb::Progress progress(&stages, "t", "T");
        auto r = install_loader(loader, game, v, progress);
        progress.finish();
        return r;
    }
    static fs::path meta() { return pb::meta_dir(); }
    static std::string sha1(const std::string& d) { return pbtest::sha1_of(d); }

    Stages stages;
    pbtest::HttpsServer server;
    pbtest::FakeGameServices game{server};
};

// The Forge version as requested, and the version id its fake installer declares and writes.
const std::string kForge = "1.20.1-47.2.0";
const std::string kForgeId = "1.20.1-forge-47.2.0";

} // namespace

// Malformed version strings (a slash, a space, "../") and unknown loader names, including a
// wrongly cased one, are refused with no request made.
TEST_F(LoaderInstallTest, ChecksComeBeforeAnyRequest) {
    struct Case { std::string loader, game, version, error; };
    std::vector<Case> cases = {
        {"fabric", "1.21.1", "0.16/9", "invalid version string: 0.16/9"},
        {"forge", "1.20.1", "47 2", "invalid version string: 47 2"},
        {"quilt", "../x", "0.1", "invalid version string: ../x"},
        {"liteloader", "1.12.2", "1.0", "unknown loader liteloader"},
        {"Fabric", "1.21.1", "0.16.9", "unknown loader Fabric"},
    };
    for (const auto& c : cases) {
        auto r = install(c.loader, c.game, c.version);
        ASSERT_FALSE(r) << c.loader;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
    // Progress got as far as its first stage and no further: the checks run before any download.
    EXPECT_EQ(stages.list, std::vector<std::string>{"Starting"});
}

// For vanilla the result is the game version itself, and its description is stored under versions.
TEST_F(LoaderInstallTest, VanillaReturnsTheGameVersionsOwnDescription) {
    game.add_version({.id = "1.21.1"});
    auto r = install("vanilla", "1.21.1", "1.21.1");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "1.21.1");
    EXPECT_TRUE(fs::exists(meta() / "versions/1.21.1/1.21.1.json"));
}

// The real published profile, stored under our id with every other key as served.
TEST_F(LoaderInstallTest, FabricProfileIsStoredUnderTheFormedId) {
    std::string parent = pbtest::read_file(pbtest::fixture("mojang/versions/1.21.1.json"));
    std::string served = pbtest::read_file(pbtest::fixture("loaders/fabric/fabric-loader-0.16.9-1.21.1.installer-profile.json"));
    Json profile = Json::parse(served);
    // The served id is replaced so the test shows the stored id comes from the install, not from
    // the profile.
    profile["id"] = "something-else";
    server.serve("/v2/versions/loader/1.21.1/0.16.9/profile/json", profile.dump(), "application/json");
    server.serve("/v1/packages/p/1.21.1.json", parent, "application/json");
    // The manifest entry carries the parent's real sha1, so fetching the parent version through it
    // checks out.
    server.serve(pbtest::FakeGameServices::MANIFEST_PATH,
                 Json{{"latest", {{"release", "1.21.1"}, {"snapshot", "1.21.1"}}},
                      {"versions", {{{"id", "1.21.1"}, {"type", "release"}, {"url", "https://piston-meta.mojang.com/v1/packages/p/1.21.1.json"},
                                     {"time", "x"}, {"releaseTime", "x"}, {"sha1", sha1(parent)}}}}}.dump(),
                 "application/json");
    auto r = install("fabric", "1.21.1", "0.16.9");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "fabric-loader-0.16.9-1.21.1");
    EXPECT_EQ(stages.list, (std::vector<std::string>{"Starting", "Installing fabric loader 0.16.9"}));
    std::string stored = pbtest::read_file(meta() / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json");
    profile["id"] = "fabric-loader-0.16.9-1.21.1";
    // Stored as pretty-printed JSON, identical to the served profile apart from id.
    EXPECT_EQ(stored, pb::json::pretty(profile));
    // The parent version description is stored byte for byte as served.
    EXPECT_EQ(pbtest::read_file(meta() / "versions/1.21.1/1.21.1.json"), parent);
}

// A null profile becomes an object holding only the id; an array, a string or a number is an error
// whose message begins with the prefix (rfind at 0 is a prefix test).
TEST_F(LoaderInstallTest, ProfileThatIsNullOrNotAnObject) {
    EXPECT_EQ(pb::json::compact(*profile_with_id(Json(nullptr), "q")), R"({"id":"q"})");
    for (const char* bad : {"[1]", "\"text\"", "3"}) {
        auto r = profile_with_id(Json::parse(bad), "q");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string().rfind("loader profile q is ", 0), 0u) << r.error().to_string();
    }
}

TEST_F(LoaderInstallTest, ProfileRequestErrorIsReturned) {
    // Nothing is served for this Quilt profile, so the fake server answers 404 and that failure is
    // what install returns.
    auto r = install("quilt", "1.21.1", "0.27.1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("GET https://meta.quiltmc.org/v3/versions/loader/1.21.1/0.27.1/profile/json failed: 404", 0), 0u)
        << r.error().to_string();
}

// The installer writes the loader's description and library; the jar is
// kept with its verified hash; launcher_profiles.json is made for it.
TEST_F(LoaderInstallTest, ForgeInstallerRunsAsAChildJavaProcess) {
    PBTEST_NEEDS_INSTALLER_JAVA();
    game.add_version({.id = "1.20.1"});
    game.add_runtime("java-runtime-delta");
    game.add_installer("forge", kForge, "1.20.1", {.version_id = kForgeId});
    auto r = install("forge", "1.20.1", kForge);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, kForgeId);
    // Order of a Forge install: the installer jar, then the game's files and assets, then its Java
    // runtime, then running the installer.
    EXPECT_EQ(stages.list, (std::vector<std::string>{"Starting", "Downloading forge installer", "Downloading game files",
                                                     "Downloading assets", "Fetching Java runtime (java-runtime-delta)",
                                                     "Downloading Java runtime",
                                                     "Running forge installer (this can take a minute)"}));
    EXPECT_TRUE(fs::exists(meta() / "versions" / kForgeId / (kForgeId + ".json")));
    EXPECT_TRUE(fs::exists(meta() / "libraries" / pbtest::FakeGameServices::installer_library_path(kForgeId)));
    // When no launcher_profiles.json exists one is written with no profiles and no selected
    // profile.
    EXPECT_EQ(pbtest::read_file(meta() / "launcher_profiles.json"), R"({"profiles":{},"selectedProfile":null})");
    auto jar = pb::cache_dir() / "installers" / ("forge-" + kForge + "-installer.jar");
    // The .sha1 file kept beside the cached jar holds that jar's own hash.
    EXPECT_EQ(pbtest::read_file(fs::path(jar.string() + ".sha1")), sha1(pbtest::read_file(jar)));
    // Run in the cache folder with the documented arguments.
    EXPECT_EQ(pbtest::read_file(pb::cache_dir() / "fake-installer-ran.txt"), "--installClient\n" + meta().string());
}

TEST_F(LoaderInstallTest, NeoForgeAddressAndAnExistingLauncherProfilesFile) {
    PBTEST_NEEDS_INSTALLER_JAVA();
    game.add_version({.id = "1.21.1"});
    game.add_runtime("java-runtime-delta");
    game.add_installer("neoforge", "21.1.77", "1.21.1", {.version_id = "neoforge-21.1.77"});
    pbtest::write_file(meta() / "launcher_profiles.json", "{\"mine\":1}\n");
    auto r = install("neoforge", "1.21.1", "21.1.77");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "neoforge-21.1.77");
    // The NeoForge installer is fetched once from its own address; an existing
    // launcher_profiles.json is left untouched.
    EXPECT_EQ(server.count("/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"), 1u);
    EXPECT_EQ(pbtest::read_file(meta() / "launcher_profiles.json"), "{\"mine\":1}\n");
}

// A jar not yet cached needs a published checksum of 40 hex digits; a cached
// jar is checked against the published one, else against the hash kept beside it.
TEST_F(LoaderInstallTest, InstallerChecksums) {
    PBTEST_NEEDS_INSTALLER_JAVA();
    game.add_version({.id = "1.20.1"});
    game.add_runtime("java-runtime-delta");
    std::string jar = game.add_installer("forge", kForge, "1.20.1", {.version_id = kForgeId});
    std::string path = game.installer_url_path("forge", kForge);
    std::string url = "https://maven.minecraftforge.net" + path;
    auto cached = pb::cache_dir() / "installers" / ("forge-" + kForge + "-installer.jar");
    auto kept = fs::path(cached.string() + ".sha1");
    const std::string no_sum = "no valid checksum published for " + url;
    // One row per checksum situation: sha1_reply empty means the checksum request gets 404;
    // cached_jar and kept_hash are written into the cache beforehand; an empty error means
    // success; jar_requests counts downloads of the jar.
    struct Case {
        std::string name;
        std::optional<std::string> sha1_reply; // nothing: 404
        std::optional<std::string> cached_jar, kept_hash;
        std::string error;                     // empty: success
        size_t jar_requests;
    };
    // The genuine jar plus one extra byte, so its hash differs.
    std::string tampered = jar + "x";
    // Trailing text after the 40 digits and upper case are accepted; a checksum that never matches
    // ends in a download error after three jar requests; a published checksum that the cached jar
    // fails sends one new download.
    std::vector<Case> cases = {
        {"no checksum, not cached", std::nullopt, std::nullopt, std::nullopt, no_sum, 0},
        {"malformed checksum", "not-a-sha1-" + std::string(29, 'z'), std::nullopt, std::nullopt, no_sum, 0},
        {"short checksum", sha1(jar).substr(0, 39), std::nullopt, std::nullopt, no_sum, 0},
        {"checksum with line end and more", sha1(jar) + "  forge.jar\n", std::nullopt, std::nullopt, "", 1},
        {"upper-case checksum", [&] { auto s = sha1(jar); for (auto& c : s) c = toupper(c); return s; }(),
         std::nullopt, std::nullopt, "", 1},
        {"checksum of other bytes", sha1("other"), std::nullopt, std::nullopt, "downloading " + url, 3},
        {"cached, kept hash, no checksum", std::nullopt, jar, sha1(jar), "", 0},
        {"cached jar changed, no checksum", std::nullopt, tampered, sha1(jar), no_sum, 0},
        {"cached without kept hash, no checksum", std::nullopt, jar, std::nullopt, no_sum, 0},
        {"cached, checksum matches", sha1(jar), jar, std::nullopt, "", 0},
        {"cached jar changed, checksum", sha1(jar), tampered, sha1(tampered), "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no cache and no installed Forge version, so no row sees another's
        // files.
        fs::remove_all(pb::cache_dir());
        fs::remove_all(meta() / "versions" / kForgeId);
        if (c.sha1_reply) {
            // An earlier row may have left a 404 fault on the checksum path, which would hide the
            // served reply.
            server.clear_fault(path + ".sha1");
            server.serve(path + ".sha1", *c.sha1_reply, "text/plain");
        } else {
            server.fault(path + ".sha1", pbtest::Fault::status(404));
        }
        if (c.cached_jar) pbtest::write_file(cached, *c.cached_jar);
        if (c.kept_hash) pbtest::write_file(kept, *c.kept_hash);
        // Clearing the log makes server.count below count only this row's requests.
        server.clear_log();
        auto r = install("forge", "1.20.1", kForge);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().to_string();
            // Every success leaves the genuine jar cached with its genuine hash beside it, even
            // where a tampered jar or hash was cached.
            EXPECT_EQ(pbtest::read_file(cached), jar);
            EXPECT_EQ(pbtest::read_file(kept), sha1(jar));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string().substr(0, c.error.size()), c.error) << r.error().to_string();
            // A refused installer never reaches the point of writing the Forge version.
            EXPECT_FALSE(fs::exists(meta() / "versions" / kForgeId));
        }
        EXPECT_EQ(server.count(path), c.jar_requests);
    }
}

TEST_F(LoaderInstallTest, InstallerVersionId) {
    pbtest::TempDir dir;
    struct Case { std::string name; pbtest::ZipEntries entries; std::string id_or_error; bool ok; };
    // version.json's id is used when it is a string; a non-string id there gives an error rather
    // than falling back to install_profile.json; in install_profile.json versionInfo.id comes
    // before version.
    std::vector<Case> cases = {
        {"version.json", {{"version.json", R"({"id":"1.20.1-forge-47.2.0","x":1})"}}, "1.20.1-forge-47.2.0", true},
        {"id a number", {{"version.json", R"({"id":5})"}, {"install_profile.json", R"({"version":"v"})"}},
         "installer version id not found", false},
        {"profile versionInfo", {{"install_profile.json", R"({"versionInfo":{"id":"1.12.2-forge-14.23.5.2860"},"version":"no"})"}},
         "1.12.2-forge-14.23.5.2860", true},
        {"profile version", {{"install_profile.json", R"({"versionInfo":{},"version":"forge-1.20.1"})"}}, "forge-1.20.1", true},
        {"profile without either", {{"install_profile.json", R"({"versionInfo":{"id":1}})"}}, "installer version id not found", false},
        {"neither file", {{"other.txt", "x"}}, "installer has no version info: ", false},
        {"bad JSON", {{"version.json", "{"}}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto jar = dir / "i.jar";
        pbtest::write_file(jar, pbtest::zip_bytes(c.entries));
        auto r = installer_version_id(jar);
        ASSERT_EQ(r.ok(), c.ok) << (r ? *r : r.error().to_string());
        if (c.ok) EXPECT_EQ(*r, c.id_or_error);
        else EXPECT_EQ(r.error().to_string().substr(0, c.id_or_error.size()), c.id_or_error);
    }
    // A file that is not a zip archive is an error too.
    pbtest::write_file(dir / "not.jar", "plain text");
    EXPECT_FALSE(installer_version_id(dir / "not.jar"));
}

// A failed installer is summed up by the last lines of both its streams.
TEST_F(LoaderInstallTest, InstallerFailures) {
    PBTEST_NEEDS_INSTALLER_JAVA();
    game.add_version({.id = "1.20.1"});
    game.add_runtime("java-runtime-delta");
    struct Case { std::string name; pbtest::FakeInstallerSpec spec; std::string error; };
    std::string last8 = "installer line 13 | installer line 14 | installer line 15 | installer line 16 | "
                        "installer line 17 | installer line 18 | installer line 19 | installer line 20";
    // With 20 output lines only the last eight are kept, joined by " | ", then stderr follows;
    // exit code 0 still fails when no description is written; an unsafe declared id meets the same
    // version-string check as requested ones.
    std::vector<Case> cases = {
        {"exit 0 without a description", {.version_id = kForgeId, .write_description = false},
         "forge installer failed: installer line 1 | installer line 2 | installer line 3"},
        {"exit 1 with stderr", {.version_id = kForgeId, .exit_code = 1, .output_lines = 20, .stderr_text = "boom"},
         "forge installer failed: " + last8 + " | stderr: boom"},
        {"declared id that is unsafe", {.version_id = "../evil"}, "invalid version string: ../evil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pb::cache_dir());
        // The cache is cleared first, so this row's installer jar is downloaded rather than a
        // previous row's cached one.
        game.add_installer("forge", kForge, "1.20.1", c.spec);
        auto r = install("forge", "1.20.1", kForge);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
}

TEST_F(LoaderInstallTest, InstallerIsStoppedAfterItsTimeLimit) {
    PBTEST_NEEDS_INSTALLER_JAVA();
    pbtest::TempDir dir;
    // The fake installer sleeps 60 seconds, far past the 2-second limit given to run_installer
    // below.
    pbtest::write_file(dir / "jar", pbtest::FakeGameServices::installer_jar("1.20.1", {.version_id = "x", .sleep_ms = 60000}));
    fs::create_directories(pb::cache_dir());
    fs::create_directories(meta());
    auto started = std::chrono::steady_clock::now();
    auto run = run_installer(pbtest::machine_java_home() / "bin/java", dir / "jar", std::chrono::seconds(2));
    ASSERT_TRUE(run) << run.error().to_string();
    // A timed-out run is still a result, not an error: it is flagged, has a non-zero exit code,
    // and returns well before the sleep would end.
    EXPECT_TRUE(run->timed_out);
    EXPECT_NE(run->exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(run->out.find("installer line 1"), 0u); // what it printed before is kept
}

TEST_F(LoaderInstallTest, InstallerThatCannotStart) {
    pbtest::TempDir dir;
    auto run = run_installer(dir / "no-java", dir / "jar");
    // A Java program that does not exist makes run_installer return an error rather than a run
    // with an exit code.
    ASSERT_FALSE(run);
}

TEST(LastOutputLines, Table) {
    struct Case { std::string text; std::vector<std::string> lines; };
    std::string twenty;
    std::vector<std::string> last;
    for (int i = 1; i <= 20; ++i) {
        twenty += "l" + std::to_string(i) + "\n";
        if (i >= 13) last.push_back("l" + std::to_string(i));
    }
    // A trailing newline adds no empty line; CRLF splits like LF; an empty middle line is kept; a
    // lone CR does not split; 20 lines give l13 to l20; each invalid byte becomes the UTF-8
    // replacement character.
    std::vector<Case> cases = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\rb\n", {"a\rb"}},
        {twenty, last},
        {"ok \xff\xfe end\n", {"ok \xEF\xBF\xBD\xEF\xBF\xBD end"}},
    };
    for (const auto& c : cases) EXPECT_EQ(last_output_lines(c.text), c.lines) << c.text;
}
