// Installing catalogue versions into instances against the loopback fake:
// kinds, checks, dependency order, file replacement and the summaries.
#include "core/fs.hpp"
#include "harness.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "paths/paths.hpp"
#include "support/permissions.hpp"

#include "modrinth/install.hpp"

using namespace pb;
using mrtest::invoke;
using pbtest::dep;
using pbtest::FakeVersion;

namespace {

class ModrinthInstall : public mrtest::CatalogueTest {
protected:
    mrtest::Reply install(const Instance& inst, const std::string& version, const Json& world = nullptr) {
        return invoke("modrinth_install", Json{{"instance", inst.id}, {"versionId", version}, {"world", world}});
    }
    Instance reload(const Instance& inst) { return *instances::load(inst.id); }
    stdfs::path game(const Instance& inst) { return *instances::game_dir(inst.id); }
    std::optional<ContentEntry> entry(const Instance& inst, const std::string& filename) {
        for (const auto& e : inst.content)
            if (e.filename == filename) return e;
        return std::nullopt;
    }
    size_t fetched(const std::string& path) { return server.count(path); }
};

Json summary(std::vector<std::string> installed, std::vector<std::string> warnings = {}) {
    return Json{{"installed", installed}, {"skipped", Json::array()}, {"warnings", warnings}};
}

} // namespace

TEST_F(ModrinthInstall, ModLandsWithItsEntryAndProgress) {
    auto inst = make_instance("fabric");
    cat.project("sodium", "Sodium");
    cat.version({.id = "S1", .project = "sodium", .number = "0.6.0"});
    auto r = install(inst, "S1");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, summary({"Sodium 0.6.0"}));
    EXPECT_EQ(pbtest::read_file(game(inst) / "mods" / "S1.jar"), "jar of S1");

    auto e = entry(reload(inst), "S1.jar");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, "mod");
    EXPECT_EQ(e->title, "Sodium");
    EXPECT_EQ(e->projectId, "sodium");
    EXPECT_EQ(e->versionId, "S1");
    EXPECT_EQ(e->versionNumber, "0.6.0");
    EXPECT_EQ(e->sha512, pbtest::sha512_of("jar of S1"));
    EXPECT_EQ(e->sha1, pbtest::sha1_of("jar of S1"));
    EXPECT_EQ(e->size, 9u);
    EXPECT_EQ(e->downloadUrl, "https://cdn.modrinth.com/data/sodium/versions/S1/S1.jar");
    EXPECT_EQ(e->iconUrl, "https://cdn.modrinth.com/data/sodium/icon.png");
    EXPECT_FALSE(e->world.has_value());
    EXPECT_TRUE(e->enabled);
    EXPECT_FALSE(e->fromPack);

    auto events = mrtest::recorder().progress("mr-S1");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["title"], "Installing from Modrinth");
    EXPECT_EQ(events[0]["stage"], "Starting");
    EXPECT_EQ(events[1]["stage"], "Installing Sodium");
    EXPECT_EQ(events[2]["finished"], true);
    EXPECT_EQ(events[2]["error"], nullptr);
}

TEST_F(ModrinthInstall, KindLoaderGameVersionAndWorldChecks) {
    auto vanilla = make_instance("vanilla");
    auto forge = make_instance("forge");
    auto quilt = make_instance("quilt");
    cat.project("mod", "Some Mod");
    cat.version({.id = "M1", .project = "mod", .number = "2.0", .loaders = {"fabric", "quilt"}});
    cat.version({.id = "M2", .project = "mod", .number = "2.1", .game_versions = {"1.20.1"}});
    cat.project("pack", "Faithful", "resourcepack");
    cat.version({.id = "R1", .project = "pack", .loaders = {"minecraft"}, .filename = "faithful.zip"});
    cat.project("dp", "Terralith");
    cat.version({.id = "D1", .project = "dp", .loaders = {"datapack"}, .filename = "terralith.zip"});
    cat.project("big", "Big Pack", "modpack");
    cat.version({.id = "P1", .project = "big"});
    cat.version({.id = "N1", .project = "mod", .files = Value::array()});

    struct Case {
        const Instance* inst;
        std::string version;
        std::string error; // empty: succeeds
    };
    std::vector<Case> cases = {
        {&vanilla, "M1", "Some Mod is a mod, but this instance is Vanilla. Create a Fabric, Quilt, Forge or NeoForge instance for mods."},
        {&forge, "M1", "Some Mod 2.0 supports fabric, quilt but this instance uses forge"},
        {&quilt, "M1", ""},
        {&quilt, "M2", "Some Mod 2.1 does not list Minecraft 1.21.1"},
        {&vanilla, "R1", ""},
        {&vanilla, "D1", "Choose a world to install the datapack Terralith into"},
        {&forge, "P1", "Big Pack is a modpack. Install it from the Modpacks page."},
        {&quilt, "N1", "version has no files"},
    };
    for (const auto& c : cases) {
        auto r = install(*c.inst, c.version);
        EXPECT_EQ(r.ok, c.error.empty()) << c.version << " " << r.error;
        EXPECT_EQ(r.error, c.error) << c.version;
    }
    EXPECT_TRUE(stdfs::exists(game(vanilla) / "resourcepacks" / "faithful.zip"));
    EXPECT_EQ(entry(reload(vanilla), "faithful.zip")->kind, "resourcepack");
    EXPECT_EQ(fetched("/data/mod/versions/M1/M1.jar"), 1u); // refusals download nothing

    auto failed = mrtest::recorder().progress("mr-P1");
    EXPECT_EQ(failed.back()["error"], "Big Pack is a modpack. Install it from the Modpacks page.");

    auto r = install(vanilla, "D1", "My World");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(stdfs::exists(game(vanilla) / "saves" / "My World" / "datapacks" / "terralith.zip"));
    auto e = entry(reload(vanilla), "terralith.zip");
    EXPECT_EQ(e->kind, "datapack");
    EXPECT_EQ(e->world, "My World");
    EXPECT_EQ(install(vanilla, "D1", "../x").error, "unsafe file name rejected: ../x");
    // A world named like a Windows device is a folder like any other.
    for (const std::string world : {"CON", "nul", "Com1"}) {
        auto into = install(vanilla, "D1", world);
        ASSERT_TRUE(into.ok) << world << ": " << into.error;
        auto placed = pb::fs::list_dir(game(vanilla) / "saves" / pb::fs::path_from_utf8(world) / "datapacks");
        ASSERT_TRUE(placed) << world << ": " << placed.error().to_string();
        ASSERT_EQ(placed->size(), 1u) << world;
        EXPECT_EQ((*placed)[0].name, "terralith.zip") << world;
    }
}

TEST_F(ModrinthInstall, IncompatibilitiesBothWays) {
    auto inst = make_instance("fabric");
    cat.project("opti", "OptiFabric");
    cat.project("iris", "Iris");
    cat.project("other", "Other");
    cat.version({.id = "O1", .project = "opti", .deps = {dep("incompatible", "iris")}});
    cat.version({.id = "I1", .project = "iris"});
    cat.version({.id = "X1", .project = "other", .deps = {dep("incompatible", "iris"), dep("incompatible", "opti")}});
    ASSERT_TRUE(install(inst, "O1").ok);
    EXPECT_EQ(install(inst, "I1").error, "OptiFabric (installed) is incompatible with Iris");
    EXPECT_EQ(install(inst, "X1").error, "Other is incompatible with OptiFabric, which is installed. Remove it first.");
    EXPECT_EQ(reload(inst).content.front().incompatible, std::vector<std::string>{"iris"});
}

TEST_F(ModrinthInstall, DependenciesDepthFirstEachFetchedOnce) {
    auto inst = make_instance("fabric");
    for (auto [id, title] : {std::pair{"root", "Root"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}, {"d", "Delta"},
                             {"old", "Old"}, {"nob", "No Build"}})
        cat.project(id, title);
    cat.version({.id = "R1", .project = "root",
                 .deps = {dep("required", "a"), dep("optional", "d"), dep("required", "b"), dep("embedded", "c"),
                          dep("required", nullptr, nullptr), dep("required", "nob")}});
    cat.version({.id = "A1", .project = "a", .deps = {dep("required", "b"), dep("required", nullptr, "C1")}});
    cat.version({.id = "B1", .project = "b"});
    cat.version({.id = "C1", .project = "c", .game_versions = {"1.21"}});
    cat.version({.id = "N1", .project = "nob", .loaders = {"forge"}});
    auto r = install(inst, "R1");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, summary({"Root 1.0", "Beta 1.0", "Alpha 1.0", "Gamma 1.0"},
                               {"Required dependency No Build has no build for fabric 1.21.1",
                                "Gamma 1.0 does not list Minecraft 1.21.1"}));
    EXPECT_EQ(fetched("/v2/version/B1"), 1u);
    EXPECT_EQ(fetched("/v2/project/b"), 1u); // once per install, to choose and to install
    EXPECT_EQ(fetched("/v2/project/d"), 0u);
    auto content = reload(inst).content;
    EXPECT_EQ(content.size(), 4u);

    auto stages = mrtest::recorder().progress("mr-R1");
    std::vector<std::string> names;
    for (const auto& e : stages) names.push_back(e["stage"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Starting", "Installing Root", "Installing Beta", "Installing Alpha",
                                               "Installing Gamma", "Installing Gamma"}));
}

// A required dependency the player already has stays as it is: neither
// replaced by a newer build nor switched back on, whether the dependency names
// only the project or also a version.
TEST_F(ModrinthInstall, DependencyAlreadyInTheInstanceIsKeptAsItIs) {
    auto inst = make_instance("fabric");
    cat.project("api", "Fabric API");
    cat.project("cloth", "Cloth Config");
    cat.project("needs", "Needs Both");
    cat.version({.id = "API1", .project = "api", .number = "1"});
    cat.version({.id = "CL1", .project = "cloth", .number = "1"});
    ASSERT_TRUE(install(inst, "API1").ok);
    ASSERT_TRUE(install(inst, "CL1").ok);
    // Fabric API switched off the way the instance page does it.
    stdfs::rename(game(inst) / "mods" / "API1.jar", game(inst) / "mods" / "API1.jar.disabled");
    ASSERT_TRUE(instances::modify(inst.id, [](Instance& i) {
                    for (auto& e : i.content)
                        if (e.projectId == "api") e.enabled = false;
                    return Status();
                }).ok());
    // The player's entries by file name: version and switch.
    auto kept = [&] {
        std::map<std::string, std::pair<std::optional<std::string>, bool>> out;
        for (const auto& e : reload(inst).content)
            if (e.projectId != "needs") out[e.filename] = {e.versionId, e.enabled};
        return out;
    };
    auto before = kept();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_FALSE(before.at("API1.jar").second);

    cat.version({.id = "API2", .project = "api", .number = "2"});
    cat.version({.id = "CL2", .project = "cloth", .number = "2"});
    cat.version({.id = "N1", .project = "needs", .deps = {dep("required", "api"), dep("required", "cloth", "CL2")}});
    auto r = install(inst, "N1");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, summary({"Needs Both 1.0"}));
    EXPECT_EQ(fetched("/v2/version/API2") + fetched("/v2/version/CL2"), 0u);

    EXPECT_EQ(pbtest::read_file(game(inst) / "mods" / "API1.jar.disabled"), "jar of API1");
    EXPECT_EQ(pbtest::read_file(game(inst) / "mods" / "CL1.jar"), "jar of CL1");
    for (const char* gone : {"API1.jar", "API2.jar", "CL2.jar"})
        EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / gone)) << gone;
    EXPECT_EQ(kept(), before);
}

TEST_F(ModrinthInstall, UpdateReplacesTheOldFileAndKeepsOtherKinds) {
    auto inst = make_instance("fabric");
    cat.project("lib", "Lib");
    cat.version({.id = "L1", .project = "lib", .number = "1"});
    cat.version({.id = "L2", .project = "lib", .number = "2"});
    ASSERT_TRUE(install(inst, "L1").ok);
    pbtest::write_file(game(inst) / "mods" / "L1.jar.disabled", "stale twin");
    pbtest::write_file(game(inst) / "resourcepacks" / "lib.zip", "textures");
    ASSERT_TRUE(instances::modify(inst.id, [](Instance& i) {
                    ContentEntry rp;
                    rp.kind = "resourcepack";
                    rp.filename = "lib.zip";
                    rp.title = "Lib textures";
                    rp.projectId = "lib";
                    i.content.push_back(rp);
                    return Status();
                }).ok());
    auto r = install(inst, "L2");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "L1.jar"));
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "L1.jar.disabled"));
    EXPECT_TRUE(stdfs::exists(game(inst) / "mods" / "L2.jar"));
    auto after = reload(inst);
    EXPECT_FALSE(entry(after, "L1.jar").has_value());
    ASSERT_TRUE(entry(after, "L2.jar").has_value());
    ASSERT_TRUE(entry(after, "lib.zip").has_value());

    // Reinstalling the same version writes it again and keeps one entry.
    r = install(inst, "L2");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["installed"], Json{"Lib 2"});
    auto mods = reload(inst).content;
    EXPECT_EQ(std::count_if(mods.begin(), mods.end(), [](const ContentEntry& e) { return e.kind == "mod"; }), 1);
}

TEST_F(ModrinthInstall, ReinstallingASwitchedOffModLeavesNoDisabledTwin) {
    auto inst = make_instance("fabric");
    cat.project("lith", "Lithium");
    cat.version({.id = "T1", .project = "lith"});
    ASSERT_TRUE(install(inst, "T1").ok);
    // Switched off the way the instance page does it: the file renamed, the entry marked.
    stdfs::rename(game(inst) / "mods" / "T1.jar", game(inst) / "mods" / "T1.jar.disabled");
    ASSERT_TRUE(instances::modify(inst.id, [](Instance& i) {
                    i.content.at(0).enabled = false;
                    return Status();
                }).ok());

    ASSERT_TRUE(install(inst, "T1").ok);
    EXPECT_TRUE(stdfs::exists(game(inst) / "mods" / "T1.jar"));
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "T1.jar.disabled"));
    auto after = reload(inst);
    ASSERT_EQ(after.content.size(), 1u);
    EXPECT_TRUE(after.content[0].enabled);
}

TEST_F(ModrinthInstall, DataPackInOneWorldLeavesOtherWorldsAlone) {
    auto inst = make_instance("fabric");
    cat.project("terra", "Terralith", "datapack");
    cat.version({.id = "D1", .project = "terra", .number = "1", .loaders = {"datapack"}, .filename = "terra-1.zip"});
    cat.version({.id = "D2", .project = "terra", .number = "2", .loaders = {"datapack"}, .filename = "terra-2.zip"});
    ASSERT_TRUE(install(inst, "D1", "North").ok);
    ASSERT_TRUE(install(inst, "D1", "South").ok);
    ASSERT_TRUE(install(inst, "D2", "North").ok);

    auto saves = game(inst) / "saves";
    EXPECT_FALSE(stdfs::exists(saves / "North" / "datapacks" / "terra-1.zip"));
    EXPECT_TRUE(stdfs::exists(saves / "North" / "datapacks" / "terra-2.zip"));
    EXPECT_TRUE(stdfs::exists(saves / "South" / "datapacks" / "terra-1.zip"));
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& e : reload(inst).content) rows.emplace_back(*e.world, e.filename);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"North", "terra-2.zip"}, {"South", "terra-1.zip"}}));
}

TEST_F(ModrinthInstall, DependencyWalkIsBounded) {
    auto inst = make_instance("fabric");
    cat.project("chain", "Chain");
    const size_t n = modrinth::MAX_INSTALL_VERSIONS + 5;
    for (size_t i = 0; i < n; ++i) {
        std::string next = "V" + std::to_string(i + 1);
        cat.version({.id = "V" + std::to_string(i), .project = "chain", .number = std::to_string(i),
                     .deps = {dep("required", nullptr, next.c_str())}});
    }
    auto r = install(inst, "V0");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Too many dependencies: one install fetches at most 64 versions");
    EXPECT_EQ(fetched("/v2/version/V64"), 0u);
    EXPECT_TRUE(reload(inst).content.empty()); // an install is all or nothing
}

TEST_F(ModrinthInstall, IdsFromRepliesAreCheckedToo) {
    auto inst = make_instance("fabric");
    cat.project("root", "Root");
    cat.version({.id = "R1", .project = "root", .deps = {dep("required", nullptr, "../../user")}});
    cat.version({.id = "R2", .project = "../x"});
    EXPECT_EQ(install(inst, "R1").error, "invalid Modrinth id");
    EXPECT_EQ(install(inst, "R2").error, "invalid Modrinth id");
    for (const auto& t : targets()) EXPECT_EQ(t.find(".."), std::string::npos) << t;
    // An install is all or nothing: the root whose dependency failed is not installed either.
    EXPECT_FALSE(entry(reload(inst), "R1.jar").has_value());
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "R1.jar"));
}

TEST_F(ModrinthInstall, DownloadHostIsParsedAndCompared) {
    auto inst = make_instance("fabric");
    cat.project("h", "Hosted");
    std::string body = "jar of H";
    server.serve("/data/h/H.jar", body);
    struct Case {
        std::string url;
        bool ok;
    };
    std::vector<Case> cases = {
        {"https://evil.example/data/h/H.jar", false},
        {"https://cdn.modrinth.com.evil.example/data/h/H.jar", false},
        {"https://evil.example/https://cdn.modrinth.com/data/h/H.jar", false},
        {"https://cdn.modrinth.com@evil.example/data/h/H.jar", false},
        {"http://cdn.modrinth.com/data/h/H.jar", false},
        {"ftp://cdn.modrinth.com/data/h/H.jar", false},
        {"https://cdn.modrinth.com:8443/data/h/H.jar", true},
        {"HTTPS://CDN.Modrinth.COM/data/h/H.jar", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "H" + std::to_string(n++);
        cat.version({.id = id, .project = "h",
                     .files = Value::array({pbtest::FakeCatalogue::file_obj(c.url, "H.jar", body)})});
        server.clear_log();
        auto r = install(inst, id);
        EXPECT_EQ(r.ok, c.ok) << c.url << " " << r.error;
        if (!c.ok) {
            EXPECT_EQ(r.error, "Unexpected download host for Hosted: " + c.url);
            EXPECT_EQ(fetched("/data/h/H.jar"), 0u) << c.url;
        } else {
            ASSERT_EQ(fetched("/data/h/H.jar"), 1u);
            for (const auto& req : server.requests())
                if (req.path == "/data/h/H.jar") EXPECT_EQ(req.host.substr(0, 16), "cdn.modrinth.com");
        }
    }
}

// An install is all or nothing: when a dependency's file cannot be fetched,
// the root that needs it is neither placed nor recorded.
TEST_F(ModrinthInstall, ALaterFailureInstallsNothing) {
    auto inst = make_instance("fabric");
    cat.project("root", "Root");
    cat.project("bad", "Bad");
    cat.version({.id = "R1", .project = "root", .deps = {dep("required", "bad", "B1")}});
    cat.version({.id = "B1", .project = "bad"});
    server.fault("/data/bad/versions/B1/B1.jar", pbtest::Fault::wrong_bytes());
    auto r = install(inst, "R1");
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("downloading https://cdn.modrinth.com/data/bad/versions/B1/B1.jar"), std::string::npos) << r.error;
    EXPECT_TRUE(reload(inst).content.empty());
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "R1.jar"));
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "B1.jar"));
    EXPECT_EQ(mrtest::recorder().progress("mr-R1").back()["error"], r.error);
}

// A failure while the files are placed undoes the files already placed: a
// file that was replaced comes back.
TEST_F(ModrinthInstall, AFailedPlacementPutsReplacedFilesBack) {
    auto inst = make_instance("fabric");
    cat.project("root", "Root");
    cat.project("pack", "Pack", "resourcepack");
    cat.version({.id = "R1", .project = "root", .deps = {dep("required", "pack", "P1")}});
    cat.version({.id = "P1", .project = "pack", .loaders = {"minecraft"}, .filename = "p.zip"});
    pbtest::write_file(game(inst) / "mods" / "R1.jar", "the player's own R1");
    stdfs::remove_all(game(inst) / "resourcepacks");
    pbtest::write_file(game(inst) / "resourcepacks", "a file where a folder belongs");
    auto r = install(inst, "R1");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(pbtest::read_file(game(inst) / "mods" / "R1.jar"), "the player's own R1");
    EXPECT_TRUE(reload(inst).content.empty());
}

// A catalogue file whose name ends in ".disabled" would show as two entries.
TEST_F(ModrinthInstall, AFileNameEndingInDisabledIsRefused) {
    auto inst = make_instance("fabric");
    cat.project("odd", "Odd");
    cat.version({.id = "O1", .project = "odd", .filename = "odd.jar.disabled"});
    auto r = install(inst, "O1");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Odd offers the file odd.jar.disabled, whose name ends in .disabled, the ending this "
                       "launcher gives switched-off content; it was not installed");
    EXPECT_EQ(fetched("/data/odd/versions/O1/odd.jar.disabled"), 0u);
    EXPECT_TRUE(reload(inst).content.empty());
    EXPECT_FALSE(stdfs::exists(game(inst) / "mods" / "odd.jar.disabled"));
}

namespace {

// The files of a folder with what each holds and whether it is marked
// read-only (as the player sees them), and the install folders left beside
// the instances.
struct FolderFile {
    std::string text;
    bool read_only = false;
    bool operator==(const FolderFile&) const = default;
};
using FolderFiles = std::map<std::string, FolderFile>;

FolderFiles files_in(const stdfs::path& dir) {
    FolderFiles out;
    auto listed = pb::fs::list_dir(dir);
    EXPECT_TRUE(listed) << listed.error().to_string();
    for (const auto& e : listed ? *listed : std::vector<pb::fs::DirEntry>{})
        out[e.name] = {pbtest::read_file(dir / pb::fs::path_from_utf8(e.name)),
                       pbtest::is_read_only(dir / pb::fs::path_from_utf8(e.name))};
    return out;
}

std::vector<std::string> install_folders_left() {
    std::vector<std::string> out;
    auto listed = pb::fs::list_dir(pb::instances_dir());
    for (const auto& e : listed ? *listed : std::vector<pb::fs::DirEntry>{})
        if (e.name.rfind(".install-", 0) == 0) out.push_back(e.name);
    return out;
}

std::multiset<std::string> listed_files(const Instance& inst) {
    std::multiset<std::string> out;
    for (const auto& e : inst.content) out.insert(e.filename);
    return out;
}

// Every removal of the name `name`, and every rename from or to it, refused
// by the system while this lives (the file layer's seam), wherever the tests
// run: a file the system lets nothing take away, or a place nothing may be put.
class KeptByTheSystem {
public:
    explicit KeptByTheSystem(std::string name) {
        refused() = std::move(name);
        pb::fs::set_fault_seam([](std::string_view call, const stdfs::path& from, const stdfs::path& to) {
            auto named = [](const stdfs::path& p) { return pb::fs::same_name(pb::fs::path_to_utf8(p.filename()), refused()); };
            return (call == "remove" || call == "rename") && (named(from) || named(to)) ? EACCES : 0;
        });
    }
    ~KeptByTheSystem() { pb::fs::set_fault_seam(nullptr); }
    KeptByTheSystem(const KeptByTheSystem&) = delete;
    KeptByTheSystem& operator=(const KeptByTheSystem&) = delete;

private:
    static std::string& refused() {
        static std::string name;
        return name;
    }
};

class ModrinthUpdate : public ModrinthInstall {
protected:
    void SetUp() override {
        ModrinthInstall::SetUp();
        cat.project("lithium", "Lithium");
        cat.version({.id = "LI1", .project = "lithium", .number = "0.15.1", .filename = "lithium-0.15.1.jar"});
        cat.version({.id = "LI2", .project = "lithium", .number = "0.15.2-beta.1", .filename = "lithium-0.15.2-beta.1.jar"});
    }
    // A Fabric instance with Lithium 0.15.1 installed.
    Instance with_old_version() {
        auto inst = make_instance("fabric");
        auto r = install(inst, "LI1");
        EXPECT_TRUE(r.ok) << r.error;
        return inst;
    }
    stdfs::path mods(const Instance& inst) { return game(inst) / "mods"; }
};

} // namespace

// An update takes the file it replaces, and a switched-off copy of the new
// one, also when the player marked them read-only, as the player's own
// removals do: one version stays, listed once, and nothing of the install is
// left beside the instances.
TEST_F(ModrinthUpdate, TakesReadOnlyFilesItReplaces) {
    auto inst = with_old_version();
    pbtest::write_file(mods(inst) / "lithium-0.15.2-beta.1.jar.disabled", "a stale switched-off copy");
    pbtest::make_read_only(mods(inst) / "lithium-0.15.1.jar");
    pbtest::make_read_only(mods(inst) / "lithium-0.15.2-beta.1.jar.disabled");
    auto r = install(inst, "LI2");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(files_in(mods(inst)), (FolderFiles{{"lithium-0.15.2-beta.1.jar", {"jar of LI2", false}}}));
    EXPECT_EQ(listed_files(reload(inst)), std::multiset<std::string>{"lithium-0.15.2-beta.1.jar"});
    EXPECT_EQ(install_folders_left(), std::vector<std::string>{});
}

// An update that cannot take away what it replaces (a file another program
// holds open, a file the system refuses to move) or that fails later on (its
// own file cannot be placed, the instance cannot be saved) answers an error
// naming the file, never an ok with two versions: every file already moved
// comes back, read-only as it was, the new one is not there, and the
// instance lists what it listed before.
TEST_F(ModrinthUpdate, AFailurePartWayLeavesTheInstanceAsItWas) {
    const std::string old_jar = "lithium-0.15.1.jar", new_jar = "lithium-0.15.2-beta.1.jar",
                      stale = "lithium-0.15.2-beta.1.jar.disabled";
    struct Case {
        std::string name;
        std::string refused;  // the name the system keeps where it is ("" for none)
        std::string held;     // the file another program holds open ("" for none; Windows)
        std::string error_at; // the file in mods/ the error names ("" for the instance's own file)
    };
    const std::vector<Case> cases = {
        {"the old version held open", "", old_jar, old_jar},
        {"a stale copy held open", "", stale, stale},
        {"a stale copy the system keeps", stale, "", stale},
        {"the new file cannot be placed", new_jar, "", new_jar},
        {"the instance cannot be saved", "instance.json", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only Windows keeps a file held open without delete sharing in place
        // whoever asks; on Linux a read-only folder keeps it from all but root.
        if (!c.held.empty() && !pbtest::kWindows) continue;
        auto inst = with_old_version();
        std::optional<pbtest::Unremovable> held;
        if (c.held == stale) held.emplace(mods(inst) / stale);
        else pbtest::write_file(mods(inst) / stale, "a stale switched-off copy");
        pbtest::make_read_only(mods(inst) / (c.held == old_jar ? stale : old_jar));
        if (c.held == old_jar) held.emplace(mods(inst) / old_jar);
        const auto before = files_in(mods(inst));
        const auto listed = listed_files(reload(inst));

        std::optional<KeptByTheSystem> refused;
        if (!c.refused.empty()) refused.emplace(c.refused);
        auto r = install(inst, "LI2");
        refused.reset();
        EXPECT_FALSE(r.ok);
        if (!c.error_at.empty()) {
            const std::string doing = c.error_at == new_jar ? "placing " : "removing ";
            EXPECT_EQ(r.error.rfind(doing + pb::fs::path_to_utf8(mods(inst) / c.error_at) + ": ", 0), 0u) << r.error;
        }
        if (!c.held.empty()) // said as a delete says it
            EXPECT_NE(r.error.find(": the file is in use by another program: " + pbtest::os_error(EBUSY, 32)),
                      std::string::npos)
                << r.error;
        EXPECT_EQ(r.error.find("could not be"), std::string::npos) << r.error; // nothing stayed out of place
        held.reset();
        EXPECT_EQ(files_in(mods(inst)), before);
        EXPECT_EQ(listed_files(reload(inst)), listed);
        EXPECT_EQ(install_folders_left(), std::vector<std::string>{});
        // Once the file can go, the update goes through.
        auto again = install(inst, "LI2");
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(files_in(mods(inst)), (FolderFiles{{new_jar, {"jar of LI2", false}}}));
        EXPECT_EQ(listed_files(reload(inst)), std::multiset<std::string>{new_jar});
    }
}

// A folder of the player's where the new file goes, or where the file it
// replaces was, is not what an entry's file was: the update fails naming it,
// nothing moves, and the folder keeps what it holds.
TEST_F(ModrinthUpdate, AFolderInTheWayFailsTheUpdateAndStays) {
    const std::string old_jar = "lithium-0.15.1.jar", new_jar = "lithium-0.15.2-beta.1.jar";
    struct Case {
        std::string name;
        std::string folder; // the path in mods/ that is a folder
        std::string doing;  // what the error says was being done there
    };
    const std::vector<Case> cases = {
        {"at the new file's path", new_jar, "placing "},
        {"at the old file's path", old_jar, "removing "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = with_old_version();
        if (c.folder == old_jar) stdfs::remove(mods(inst) / old_jar);
        pbtest::write_file(mods(inst) / c.folder / "inside.txt", "the player's");
        const auto listed = listed_files(reload(inst));
        auto r = install(inst, "LI2");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(c.doing + pb::fs::path_to_utf8(mods(inst) / c.folder) + ": ", 0), 0u) << r.error;
        EXPECT_EQ(pbtest::read_file(mods(inst) / c.folder / "inside.txt"), "the player's");
        EXPECT_EQ(pbtest::names_in(mods(inst) / c.folder), std::vector<std::string>{"inside.txt"});
        if (c.folder == new_jar) {
            EXPECT_EQ(pbtest::read_file(mods(inst) / old_jar), "jar of LI1");
        }
        EXPECT_EQ(listed_files(reload(inst)), listed);
        EXPECT_EQ(install_folders_left(), std::vector<std::string>{});
    }
}
