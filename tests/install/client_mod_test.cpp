// The client-mod step: the jar, Fabric API, and the client edition's extras.
#include "install_support.hpp"

#include <cstdlib>

#include "client_mod/client_mod.hpp"
#include "progress/progress.hpp"
#include "support/testing.hpp"

using namespace installtest;
namespace cm = pb::client_mod;

namespace {

// PEBBLEHORN_MOD_DIR for one test.
class ModDir {
public:
    // The constructor points the mod-folder variable at a fresh temporary folder, so find_mod_jar
    // looks only there. The destructor unsets it, so one test's bundled jars are never seen by the
    // next test.
    ModDir() { pbtest::set_env(cm::MOD_DIR_ENV, dir.path()); }
    ~ModDir() { pbtest::unset_env(cm::MOD_DIR_ENV); }
    // Names the file after the game version, so add("26.1", ...) writes 26.1.jar. FindModJar shows
    // that the lookup is by that name.
    void add(const std::string& game, const std::string& data) { pbtest::write_file(dir / (game + ".jar"), data); }
    pbtest::TempDir dir;
};

class ClientModTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        // Without this entry, every bundled-jar test would fail at the Fabric API stage, not at
        // the part it checks.
        cat.project(cm::FABRIC_API_PROJECT, "Fabric API");
        cat.version({.id = "fapi1", .project = cm::FABRIC_API_PROJECT, .game_versions = {"26.1"}});
    }
    // Registers four projects, each with a title and one 26.1 version. It also registers the PvP
    // pack as a resourcepack for loader "minecraft". The pack's fixed filename is the text the
    // options file is expected to list later, as "file/PvP-Essentials.zip".
    void add_perf_and_pvp() {
        for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
                 {"AANobbMI", "Sodium"}, {"gvQqBUqZ", "Lithium"}, {"uXXizFIs", "FerriteCore"}, {"5ZwdcRci", "ImmediatelyFast"}}) {
            cat.project(id, title);
            cat.version({.id = "v" + id, .project = id, .game_versions = {"26.1"}});
        }
        cat.project(cm::PVP_PACK_PROJECT, "PvP Essentials", "resourcepack");
        cat.version({.id = "pvp1", .project = cm::PVP_PACK_PROJECT, .game_versions = {"26.1"}, .loaders = {"minecraft"},
                     .filename = "PvP-Essentials.zip"});
    }
    // Runs the step on the stored record; answers the step's result.
    pb::Status apply(pb::Instance& inst) {
        // The task id "cm-<instance id>" is the name tests pass to stages(). finish() closes the
        // task whatever status the step returned, so the recorded events are complete before the
        // assertions run.
        pb::Progress progress("cm-" + inst.id, "T");
        auto game_dir = pb::instances::game_dir(inst.id);
        auto st = cm::apply_to_instance(inst, *game_dir, progress);
        progress.finish();
        return st;
    }
    // The instance's game folder plus "mods" is where the step copies the jar and where tests
    // plant stale files.
    fs::path mods(const pb::Instance& inst) { return *pb::instances::game_dir(inst.id) / "mods"; }
    // How many times the instance was announced as changed.
    size_t changes_of(const pb::Instance& inst) {
        size_t n = 0;
        // Each matching event adds the bool as 0 or 1. For example, three recorded changes with
        // one for this instance count as 1, so the tests can ask for exactly one save
        // announcement.
        for (const auto& e : mrtest::recorder().of("pb:instances-changed")) n += e["id"] == inst.id;
        return n;
    }
    // Counts entries by filename. A duplicated mod entry would count as 2 and fail the
    // ASSERT_EQ(..., 1u) checks.
    size_t entries_named(const pb::Instance& inst, const std::string& name) {
        return std::count_if(inst.content.begin(), inst.content.end(),
                             [&](const pb::ContentEntry& e) { return e.filename == name; });
    }
};

} // namespace

// No ModDir here, so the variable is unset and no jar can be found. The step still succeeds but
// stops after its first stage.
TEST_F(ClientModTest, NotBundledEndsAtTheFirstStepWithoutSaving) {
    auto inst = make("Client", "26.1", "fabric");
    std::string before = pbtest::read_file(pb::instance_dir(inst.id).value() / "instance.json");
    ASSERT_TRUE(apply(inst));
    EXPECT_EQ(stages("cm-" + inst.id), (std::vector<std::string>{"Starting", "Pebblehorn mod not bundled in this build"}));
    EXPECT_EQ(pbtest::read_file(pb::instance_dir(inst.id).value() / "instance.json"), before);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(mods(inst) / cm::MOD_FILE));
}

// Lookup needs both things: the version must be one the step supports, and a jar with its name
// must be in the folder.
TEST_F(ClientModTest, FindModJar) {
    ModDir dir;
    dir.add("26.1", "mod for 26.1");
    dir.add("1.21.5", "not a client version");
    EXPECT_EQ(cm::find_mod_jar("26.1"), dir.dir / "26.1.jar");
    EXPECT_EQ(cm::find_mod_jar("26.2"), std::nullopt);   // supported, not bundled
    EXPECT_EQ(cm::find_mod_jar("1.21.5"), std::nullopt); // not supported, whatever the folder holds
    // With the variable gone, even a supported and bundled version finds nothing. There is no
    // fallback location.
    pbtest::unset_env(cm::MOD_DIR_ENV);
    EXPECT_EQ(cm::find_mod_jar("26.1"), std::nullopt);
}

// A first run copies the jar, installs Fabric API and appends the mod entry. Later runs reuse what
// is present.
TEST_F(ClientModTest, CopiesTheJarAddsFabricApiAndRewritesTheEntryEachRun) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    auto inst = make("Client", "26.1", "fabric");
    ASSERT_TRUE(apply(inst));
    // Two separate stages mention Fabric API, and their texts differ, so stages() keeps both in
    // order.
    EXPECT_EQ(stages("cm-" + inst.id),
              (std::vector<std::string>{"Starting", "Installing Pebblehorn mod", "Installing Fabric API (required by Pebblehorn)",
                                        "Installing Fabric API"}));
    EXPECT_EQ(pbtest::read_file(mods(inst) / cm::MOD_FILE), "client mod bytes");
    auto saved = load(inst.id);
    // The step updates the passed record in place and saves it, so the stored record equals the
    // in-memory one.
    EXPECT_EQ(saved, inst);
    EXPECT_TRUE(cm::has_fabric_api(saved.content));
    ASSERT_EQ(entries_named(saved, cm::MOD_FILE), 1u);
    // The mod entry is appended after Fabric API's entry, which is why back() is taken.
    const auto& entry = saved.content.back();
    // The entry is built only from the jar's SHA-512. Its title and version number are fixed by
    // mod_entry, not read from the jar.
    EXPECT_EQ(entry, cm::mod_entry(pbtest::sha512_of("client mod bytes")));
    EXPECT_EQ(entry.title, "Pebblehorn");
    EXPECT_EQ(entry.versionNumber, "1.0.1");

    // The player switched it off: it comes back enabled; the same jar is not
    // copied again and Fabric API is not fetched again.
    fs::rename(mods(inst) / cm::MOD_FILE, mods(inst) / "pebblehorn-mod.jar.disabled");
    // sync_content records the renamed .disabled file, and save stores it. The next run then
    // starts from a disabled entry.
    ASSERT_TRUE(pb::instances::sync_content(inst));
    ASSERT_TRUE(pb::instances::save(inst));
    server.clear_log();
    mrtest::recorder().clear();
    // The jar is copied back as enabled. Fabric API is already in content, so no request is sent.
    ASSERT_TRUE(apply(inst));
    EXPECT_EQ(stages("cm-" + inst.id), (std::vector<std::string>{"Starting", "Installing Pebblehorn mod"}));
    EXPECT_TRUE(server.requests().empty());
    saved = load(inst.id);
    ASSERT_EQ(entries_named(saved, cm::MOD_FILE), 1u);
    EXPECT_TRUE(saved.content.back().enabled);

    // The identical jar again: nothing copied, and the entry is still
    // rewritten and the instance saved, which announces it as changed.
    mrtest::recorder().clear();
    ASSERT_TRUE(apply(inst));
    // The same bytes are already in mods, so no copy stage appears.
    EXPECT_EQ(stages("cm-" + inst.id), (std::vector<std::string>{"Starting"}));
    // Even with nothing copied, the save happens and is announced exactly once.
    EXPECT_EQ(changes_of(inst), 1u);
    saved = load(inst.id);
    ASSERT_EQ(entries_named(saved, cm::MOD_FILE), 1u);
    EXPECT_EQ(saved.content.back(), cm::mod_entry(pbtest::sha512_of("client mod bytes")));
}

// Quilt runs the client mod as Fabric does.
TEST_F(ClientModTest, AQuiltInstanceGetsTheModToo) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    // The loader is "quilt", yet the same jar and the same entry result as for Fabric.
    auto inst = make("Quilted", "26.1", "quilt");
    ASSERT_TRUE(apply(inst));
    EXPECT_EQ(pbtest::read_file(mods(inst) / cm::MOD_FILE), "client mod bytes");
    auto saved = load(inst.id);
    ASSERT_EQ(entries_named(saved, cm::MOD_FILE), 1u);
    EXPECT_EQ(saved.content.back(), cm::mod_entry(pbtest::sha512_of("client mod bytes")));
}

// A jar in mods whose bytes are not the bundled ones (an older build's, or a
// file the player put there) is replaced: the entry names the bundled hash.
TEST_F(ClientModTest, ADifferentJarInModsIsReplaced) {
    ModDir dir;
    dir.add("26.1", "client mod 1.0.1");
    auto inst = make("Client", "26.1", "fabric");
    ASSERT_TRUE(apply(inst));
    // Replaces the jar with different bytes, as an older build or a player's file would.
    pbtest::write_file(mods(inst) / cm::MOD_FILE, "client mod 1.0.0");
    mrtest::recorder().clear();
    ASSERT_TRUE(apply(inst));
    // The copy stage shows again because the bytes differ from the bundled jar.
    EXPECT_EQ(stages("cm-" + inst.id), (std::vector<std::string>{"Starting", "Installing Pebblehorn mod"}));
    EXPECT_EQ(pbtest::read_file(mods(inst) / cm::MOD_FILE), "client mod 1.0.1");
    auto saved = load(inst.id);
    ASSERT_EQ(entries_named(saved, cm::MOD_FILE), 1u);
    EXPECT_EQ(saved.content.back().sha512, pbtest::sha512_of("client mod 1.0.1"));
}

// Not wanted, or not runnable: the jar, its twin and its entry go.
TEST_F(ClientModTest, RemovedWhereItIsNotWantedOrCannotRun) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    struct Case { std::string game, loader; bool wanted; };
    // Three cases: the forge loader, a game version the step does not support, and the mod
    // switched off. Each must remove the mod.
    for (const auto& c : {Case{"26.1", "forge", true}, Case{"1.21.5", "fabric", true}, Case{"26.1", "fabric", false}}) {
        SCOPED_TRACE(c.game + " " + c.loader);
        auto inst = make("Other " + c.loader, c.game, c.loader);
        inst.pebblehornMod = c.wanted;
        // Seeds a stale entry and saves it, so its removal can be checked on the stored record.
        inst.content.push_back(cm::mod_entry("ab"));
        ASSERT_TRUE(pb::instances::save(inst));
        pbtest::write_file(mods(inst) / cm::MOD_FILE, "old");
        pbtest::write_file(mods(inst) / "pebblehorn-mod.jar.disabled", "old");
        // An unrelated jar is planted to show that removal touches only the mod's two file names.
        pbtest::write_file(mods(inst) / "other.jar", "keep");
        ASSERT_TRUE(apply(inst));
        EXPECT_FALSE(fs::exists(mods(inst) / cm::MOD_FILE));
        EXPECT_FALSE(fs::exists(mods(inst) / "pebblehorn-mod.jar.disabled"));
        EXPECT_TRUE(fs::exists(mods(inst) / "other.jar"));
        EXPECT_EQ(entries_named(load(inst.id), cm::MOD_FILE), 0u);
        // Nothing left to remove: the instance is saved all the same.
        mrtest::recorder().clear();
        // The second run finds nothing to remove but still saves once.
        ASSERT_TRUE(apply(inst));
        EXPECT_EQ(changes_of(inst), 1u);
    }
}

TEST_F(ClientModTest, ClientEditionGetsPerformanceModsAndThePvpPackOnce) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    add_perf_and_pvp();
    auto inst = make("Edition", "26.1", "fabric");
    inst.clientEdition = true;
    // The record on disk carries the edition flag. load() later returns the done flags this run
    // sets.
    ASSERT_TRUE(pb::instances::save(inst));
    auto options = *pb::options::path(inst.id);
    pbtest::write_file(options, "resourcePacks:[\"vanilla\",\"file/Pebblehorn-UI.zip\"]\nfov:0.5\n");
    ASSERT_TRUE(apply(inst));
    auto st = stages("cm-" + inst.id);
    // Checked by presence, not order, since each catalogue install adds stages of its own.
    for (const char* s : {"Installing performance mods (Sodium, Lithium, FerriteCore, ImmediatelyFast)",
                          "Installing PvP Essentials resource pack"})
        EXPECT_NE(std::find(st.begin(), st.end(), s), st.end()) << s;
    auto saved = load(inst.id);
    EXPECT_TRUE(saved.perfDone);
    EXPECT_TRUE(saved.pvpPackDone);
    for (const char* p : {"AANobbMI", "gvQqBUqZ", "uXXizFIs", "5ZwdcRci", cm::PVP_PACK_PROJECT, cm::FABRIC_API_PROJECT})
        EXPECT_TRUE(std::any_of(saved.content.begin(), saved.content.end(),
                                [&](const pb::ContentEntry& e) { return e.projectId == p; })) << p;
    EXPECT_EQ(pbtest::read_file(options),
              "resourcePacks:[\"vanilla\",\"file/PvP-Essentials.zip\",\"file/Pebblehorn-UI.zip\"]\nfov:0.5\n");

    // Once: the player removed them, and they do not come back.
    saved.content.erase(std::remove_if(saved.content.begin(), saved.content.end(),
                                       [](const pb::ContentEntry& e) { return e.projectId != cm::FABRIC_API_PROJECT; }),
                        saved.content.end());
    ASSERT_TRUE(pb::instances::save(saved));
    server.clear_log();
    ASSERT_TRUE(apply(saved));
    EXPECT_TRUE(server.requests().empty());
}

// Nothing for the extras is in the catalogue. Each install fails, the step still succeeds, and the
// done flags are set anyway.
TEST_F(ClientModTest, FailedExtrasPrintALineAndAreNotTriedAgain) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    // No perf mods nor pack in the catalogue: every install fails.
    auto inst = make("Offline", "26.1", "fabric");
    inst.clientEdition = true;
    ASSERT_TRUE(pb::instances::save(inst));
    testing::internal::CaptureStderr();
    auto st = apply(inst);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().to_string();
    // Sodium is the first of the four, and its line ends with the failure text.
    EXPECT_NE(err.find("[pebblehorn] performance mod skipped: Sodium: "), std::string::npos) << err;
    EXPECT_NE(err.find("[pebblehorn] PvP Essentials not installed: "), std::string::npos) << err;
    auto saved = load(inst.id);
    EXPECT_TRUE(saved.perfDone);
    EXPECT_TRUE(saved.pvpPackDone);
    server.clear_log();
    ASSERT_TRUE(apply(saved));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientModTest, FabricApiFailureIsFatal) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    // Makes that catalogue project path answer 503. The step then fails, and its error text
    // carries the status code.
    server.fault("/v2/project/P7dR8mSH", pbtest::Fault::status(503));
    auto inst = make("No api", "26.1", "fabric");
    auto st = apply(inst);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().to_string().find("503"), std::string::npos) << st.error().to_string();
}

TEST_F(ClientModTest, EnableResourcePack) {
    struct Case { std::optional<std::string> before; std::string after; };
    // Cases: no file is created; an empty list or a non-JSON value becomes
    // ["vanilla","file/p.zip"]. In the fourth case, p.zip goes right after "vanilla", duplicates
    // are kept, and lines a and b stay as they were.
    std::vector<Case> cases = {
        {std::nullopt, "resourcePacks:[\"vanilla\",\"file/p.zip\"]\n"},
        {"resourcePacks:[]\n", "resourcePacks:[\"vanilla\",\"file/p.zip\"]\n"},
        {"resourcePacks:not json\n", "resourcePacks:[\"vanilla\",\"file/p.zip\"]\n"},
        {"a:1\nresourcePacks:[\"vanilla\",\"file/Pebblehorn-UI.zip\",\"file/x.zip\",\"file/Pebblehorn-UI.zip\"]\nb:2\n",
         "a:1\nresourcePacks:[\"vanilla\",\"file/p.zip\",\"file/Pebblehorn-UI.zip\",\"file/x.zip\",\"file/Pebblehorn-UI.zip\"]\nb:2\n"},
        {"resourcePacks:[\"vanilla\", \"file/p.zip\"]\n", "resourcePacks:[\"vanilla\", \"file/p.zip\"]\n"}, // listed: not written
    };
    auto inst = make("Packs", "26.1", "fabric");
    auto options = *pb::options::path(inst.id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("(none)"));
        // Removed each round, so the nullopt case starts with no options file.
        fs::remove(options);
        if (c.before) pbtest::write_file(options, *c.before);
        ASSERT_TRUE(cm::enable_resource_pack(inst.id, "p.zip"));
        EXPECT_EQ(pbtest::read_file(options), c.after);
    }
}

// A fresh client edition through the whole pipeline: the stages in order.
TEST_F(ClientModTest, FreshClientEditionStagesInOrder) {
    ModDir dir;
    dir.add("26.1", "client mod bytes");
    add_perf_and_pvp();
    game.add_version({.id = "26.1"});
    game.add_runtime("java-runtime-delta");
    game.add_fabric_loaders("26.1", {"0.17.2"});
    // Created with the client edition, so the install runs the client-mod step and its extras.
    auto created = pb::instances::create_client_edition("26.1", 2048);
    ASSERT_TRUE(created) << created.error().to_string();
    // Runs the full pipeline under the task "install-<id>".
    auto r = mrtest::invoke("install_instance", {{"id", created->id}});
    ASSERT_TRUE(r.ok) << r.error;
    auto st = stages("install-" + created->id);
    std::vector<std::string> expected = {
        "Starting", "Installing fabric loader 0.17.2", "Reading version metadata", "Downloading game files",
        "Downloading assets", "Installing Pebblehorn mod", "Installing Fabric API (required by Pebblehorn)",
        "Installing performance mods (Sodium, Lithium, FerriteCore, ImmediatelyFast)",
        "Installing PvP Essentials resource pack", "Fetching Java runtime (java-runtime-delta)"};
    // The Modrinth installs set stages of their own in between.
    std::vector<std::string> ours;
    // Keeps only the listed stages in recorded order, so the comparison checks their order while
    // catalogue stages in between are ignored.
    for (const auto& s : st)
        if (std::find(expected.begin(), expected.end(), s) != expected.end()) ours.push_back(s);
    EXPECT_EQ(ours, expected);
    auto saved = load(created->id);
    // The version id is formed from the loader version and the game version.
    EXPECT_EQ(saved.versionId, "fabric-loader-0.17.2-26.1");
    EXPECT_TRUE(saved.perfDone);
    EXPECT_TRUE(saved.pvpPackDone);
    EXPECT_EQ(entries_named(saved, cm::MOD_FILE), 1u);
}
