// Project installs and the performance-mod set.
#include "harness.hpp"
#include "paths/paths.hpp"

using namespace pb;
using mrtest::invoke;
using pbtest::dep;

namespace {

// Exercises the modrinth_install_project and install_performance_mods commands against the
// harness's fake catalogue and HTTP server. Each test creates an instance, seeds projects and
// versions through cat, calls a command with invoke, then checks the returned JSON, the instance's
// stored content, the requests the server saw, and the progress events the recorder captured. The
// fixture's perf_catalogue seeds the performance-mod projects, all built for the loaders passed
// in, plus dependencies chosen so that one resolves and one cannot.
class ModrinthProject : public mrtest::CatalogueTest {
protected:
    // Lithium requires Fabric API, which resolves, while ImmediatelyFast requires the nobuild
    // project, which has no usable build, so one run covers both a resolved and an unresolved
    // required dependency.
    void perf_catalogue(const std::vector<std::string>& loaders) {
        cat.project("AANobbMI", "Sodium");
        cat.project("gvQqBUqZ", "Lithium");
        cat.project("uXXizFIs", "FerriteCore");
        cat.project("5ZwdcRci", "ImmediatelyFast");
        cat.project("P7dR8mSH", "Fabric API");
        cat.version({.id = "sod", .project = "AANobbMI", .number = "0.6", .loaders = loaders});
        cat.version({.id = "lit", .project = "gvQqBUqZ", .number = "0.15", .loaders = loaders,
                     .deps = {dep("required", "P7dR8mSH")}});
        cat.version({.id = "fer", .project = "uXXizFIs", .number = "7.0", .loaders = loaders});
        cat.version({.id = "imm", .project = "5ZwdcRci", .number = "1.3", .loaders = loaders,
                     .deps = {dep("required", "nobuild")}});
        cat.project("nobuild", "Old Library");
        // Its only build targets 1.16.5, so no 1.21.1 instance can satisfy it.
        cat.version({.id = "old", .project = "nobuild", .game_versions = {"1.16.5"}, .loaders = loaders});
        cat.version({.id = "fapi", .project = "P7dR8mSH", .number = "0.110", .loaders = loaders});
    }
};

} // namespace

// F1 is fabric-only and OLD targets 1.20.1, so on a quilt instance only Q1 matches; the reply's
// label joins the project title and the version number, giving "Sodium q".
TEST_F(ModrinthProject, PicksTheVersionForTheInstance) {
    auto quilt = make_instance("quilt");
    cat.project("sodium", "Sodium");
    cat.version({.id = "F1", .project = "sodium", .number = "f", .loaders = {"fabric"}});
    cat.version({.id = "Q1", .project = "sodium", .number = "q", .loaders = {"quilt"}});
    cat.version({.id = "OLD", .project = "sodium", .number = "old", .game_versions = {"1.20.1"}, .loaders = {"quilt"}});
    auto r = invoke("modrinth_install_project", Json{{"instance", quilt.id}, {"projectId", "sodium"}, {"world", nullptr}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["installed"], Json{"Sodium q"});
    auto stored = *instances::load(quilt.id);
    ASSERT_EQ(stored.content.size(), 1u);
    EXPECT_EQ(stored.content[0].projectId, "sodium");
    EXPECT_EQ(stored.content[0].filename, "Q1.jar");
    // A single version listing must be enough: the loader and game version filters go in the query
    // string rather than being applied over several requests.
    EXPECT_EQ(server.count("/v2/project/sodium/version"), 1u);
    for (const auto& req : server.requests())
        if (req.path == "/v2/project/sodium/version")
            EXPECT_EQ(req.target, "/v2/project/sodium/version?loaders=%5B%22quilt%22%2C%22fabric%22%5D"
                                  "&game_versions=%5B%221.21.1%22%5D");
    // Progress for a single install is keyed by "mr-" plus the project id; the final event carries
    // a null error on success.
    auto events = mrtest::recorder().progress("mr-sodium");
    EXPECT_EQ(events.front()["title"], "Installing from Modrinth");
    EXPECT_EQ(events.back()["error"], nullptr);
}

// The error wording depends on the project type: a resource pack names only the Minecraft version,
// while a mod names the loader too.
TEST_F(ModrinthProject, NoVersionNamesLoaderOrMinecraft) {
    auto fabric = make_instance("fabric", "1.21.4");
    cat.project("pvp", "PvP Essentials", "resourcepack");
    cat.project("mod", "Some Mod");
    cat.version({.id = "RP", .project = "pvp", .loaders = {"minecraft"}});
    auto rp = invoke("modrinth_install_project", Json{{"instance", fabric.id}, {"projectId", "pvp"}});
    EXPECT_EQ(rp.error, "PvP Essentials has no version for Minecraft 1.21.4");
    auto mod = invoke("modrinth_install_project", Json{{"instance", fabric.id}, {"projectId", "mod"}});
    EXPECT_EQ(mod.error, "Some Mod has no version for fabric 1.21.4");
    EXPECT_EQ(mrtest::recorder().progress("mr-mod").back()["error"], "Some Mod has no version for fabric 1.21.4");
    // A resource pack is asked for without a loader filter.
    for (const auto& req : server.requests())
        if (req.path == "/v2/project/pvp/version") EXPECT_EQ(req.target, "/v2/project/pvp/version?game_versions=%5B%221.21.4%22%5D");

    // rfind with position 0 is a starts-with check, so extra detail after the prefix is allowed.
    auto missing = invoke("modrinth_install_project", Json{{"instance", "nobody"}, {"projectId", "mod"}});
    EXPECT_EQ(missing.error.rfind("instance nobody not found", 0), 0u) << missing.error;
}

// The existing Sodium entry is disabled but still carries the project id, so it counts as present
// and is skipped.
TEST_F(ModrinthProject, PerformanceSetSkipsPresentAndCollectsDependencies) {
    auto inst = make_instance("fabric");
    perf_catalogue({"fabric"});
    ASSERT_TRUE(instances::modify(inst.id, [](Instance& i) {
                    ContentEntry e;
                    e.kind = "mod";
                    e.filename = "sodium-old.jar";
                    e.title = "Sodium";
                    e.projectId = "AANobbMI";
                    e.enabled = false;
                    i.content.push_back(e);
                    return Status();
                }).ok());
    auto r = invoke("install_performance_mods", Json{{"instance", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    // Fabric API follows Lithium, the mod that requires it. The unresolvable dependency of
    // ImmediatelyFast only adds a warning and does not stop ImmediatelyFast from installing.
    EXPECT_EQ(r.value, (Json{{"installed", {"Lithium 0.15", "Fabric API 0.110", "FerriteCore 7.0", "ImmediatelyFast 1.3"}},
                             {"skipped", {"Sodium (already installed)"}},
                             {"warnings", {"Required dependency Old Library has no build for fabric 1.21.1"}}}));
    // Skipping happens before any fetch, so the Sodium version is never requested.
    EXPECT_EQ(server.count("/v2/version/sod"), 0u);
    std::vector<std::string> stages;
    // Stages are read from the "perf-" plus instance id channel; ImmediatelyFast is expected to
    // report its stage twice.
    for (const auto& e : mrtest::recorder().progress("perf-" + inst.id)) stages.push_back(e["stage"]);
    EXPECT_EQ(stages, (std::vector<std::string>{"Starting", "Installing Lithium", "Installing Fabric API",
                                                "Installing FerriteCore", "Installing ImmediatelyFast",
                                                "Installing ImmediatelyFast"}));
}

// Every catalogue version is fabric-only except the added forge build of FerriteCore, so on a
// forge instance the other mods fail individually.
TEST_F(ModrinthProject, PerformanceSetRowsFailIntoSkipped) {
    auto forge = make_instance("forge");
    perf_catalogue({"fabric"});
    cat.version({.id = "fer-forge", .project = "uXXizFIs", .number = "7.0-forge", .loaders = {"forge"}});
    auto r = invoke("install_performance_mods", Json{{"instance", forge.id}});
    ASSERT_TRUE(r.ok) << r.error;
    // Each failure becomes a skipped row of the form "Title: error", and the command as a whole
    // still succeeds.
    EXPECT_EQ(r.value, (Json{{"installed", {"FerriteCore 7.0-forge"}},
                             {"skipped", {"Sodium: Sodium has no version for forge 1.21.1",
                                          "Lithium: Lithium has no version for forge 1.21.1",
                                          "ImmediatelyFast: ImmediatelyFast has no version for forge 1.21.1"}},
                             {"warnings", Json::array()}}));
    auto events = mrtest::recorder().progress("perf-" + forge.id);
    // The run finishes normally with a null error even though most mods were skipped.
    EXPECT_EQ(events.back()["finished"], true);
    EXPECT_EQ(events.back()["error"], nullptr);
}

// The loader check runs before any network access, so no request reaches the server.
TEST_F(ModrinthProject, PerformanceSetRefusesVanillaWithoutARequest) {
    auto vanilla = make_instance("vanilla");
    auto r = invoke("install_performance_mods", Json{{"instance", vanilla.id}});
    EXPECT_EQ(r.error, "Performance mods need a mod loader. Create a Fabric or NeoForge instance.");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(mrtest::recorder().progress("perf-" + vanilla.id).back()["error"], r.error);
}

// A required dependency that cannot be fetched leaves no half install: the mod
// that needs it is neither placed nor recorded.
TEST_F(ModrinthProject, AFailedRequiredDependencyInstallsNothing) {
    auto inst = make_instance("fabric");
    cat.project("needs", "Needs API");
    cat.project("P7dR8mSH", "Fabric API");
    cat.version({.id = "N1", .project = "needs", .deps = {dep("required", "P7dR8mSH")}});
    cat.version({.id = "fapi", .project = "P7dR8mSH"});
    // The dependency's jar download fails with HTTP 500, while the dependent mod's own version
    // stays reachable.
    server.fault("/data/P7dR8mSH/versions/fapi/fapi.jar", pbtest::Fault::status(500));
    auto r = invoke("modrinth_install_project", Json{{"instance", inst.id}, {"projectId", "needs"}});
    ASSERT_FALSE(r.ok);
    // The error begins with the full CDN URL of the failed download, followed by the status.
    EXPECT_EQ(r.error.rfind("downloading https://cdn.modrinth.com/data/P7dR8mSH/versions/fapi/fapi.jar: HTTP 500", 0), 0u)
        << r.error;
    // Neither the mod nor its dependency is recorded in the instance's content.
    EXPECT_TRUE(instances::load(inst.id)->content.empty());
    auto mods = *instances::game_dir(inst.id) / "mods";
    EXPECT_TRUE(stdfs::is_empty(mods)) << "nothing placed, no partial file";
    // Any leftover entry whose name starts with ".install-" in the instances directory would mean
    // the temporary download folder was not removed.
    for (const auto& e : stdfs::directory_iterator(instances_dir()))
        EXPECT_NE(e.path().filename().string().rfind(".install-", 0), 0u) << "the download folder is gone";
}
