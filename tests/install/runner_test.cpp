// install_instance and repair_instance through the windowless host, as the
// front end calls them, against the loopback fakes.
#include <gtest/gtest.h>

#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

using pb::Json;
namespace fs = std::filesystem;

namespace {


// One instance to create and then install. `name` is also the id passed to install_instance and
// repair_instance. `game` and `loader` go to create_instance. `version_id` is what the stored
// instance.json and the meta/versions folder must name afterwards.
struct Kind {
    std::string name, game, loader;
    // Sent as loaderVersion only when set. Otherwise the key is left out of create_instance's
    // arguments.
    std::optional<std::string> loader_version;
    std::string version_id;
};

// Every loader, modern and legacy vanilla: installed, then repaired.
class RunnerInstall : public ::testing::Test {
protected:
    // Every fake is registered before the test body runs. The Forge and NeoForge installers are
    // added only under kInstallerJava, the same condition under which kKinds lists those two
    // kinds.
    void SetUp() override {
        game.add_version({.id = "1.21.1"});
        game.add_version({.id = "1.8.9", .legacy = true});
        game.add_runtime("java-runtime-delta");
        game.add_runtime("jre-legacy");
        game.add_fabric_loaders("1.21.1", {"0.16.9"});
        game.add_quilt_loaders("1.21.1", {"0.27.1"});
        game.set_maven_versions("forge", {"1.21.1-52.0.1", "1.21.1-52.0.2"});
        game.set_maven_versions("neoforge", {"21.1.70", "21.1.77"});
        if (!pbtest::kInstallerJava) return;
        // Maven also lists 52.0.2, yet kKinds expects the version id given here for 52.0.1.
        game.add_installer("forge", "1.21.1-52.0.1", "1.21.1", {.version_id = "1.21.1-forge-52.0.1"});
        game.add_installer("neoforge", "21.1.77", "1.21.1", {.version_id = "neoforge-21.1.77"});
    }
    pbtest::RunResult run(const std::vector<Json>& calls) {
        // Every run shares `home` and the server's arguments, so what one run writes under `home`
        // is what the next run reads.
        return pbtest::run_cmd({home.path(), server.runner_args(), {}}, calls);
    }
    fs::path libraries() const { return home / "meta/libraries"; }

    // Declared before `game`, whose initializer takes it. Members are built in declaration order,
    // so moving this below `game` would hand it an unbuilt server.
    pbtest::HttpsServer server;
    pbtest::FakeGameServices game{server};
    pbtest::TempDir home;
};

// Forge and NeoForge only where a Java runs their installers.
const std::vector<Kind> kKinds = [] {
    std::vector<Kind> kinds = {
        {"vmodern", "1.21.1", "vanilla", std::nullopt, "1.21.1"},
        {"vlegacy", "1.8.9", "vanilla", std::nullopt, "1.8.9"},
        {"fab", "1.21.1", "fabric", std::nullopt, "fabric-loader-0.16.9-1.21.1"},
        {"qui", "1.21.1", "quilt", "0.27.1", "quilt-loader-0.27.1-1.21.1"},
    };
    // Without a Java to run their installers, Forge and NeoForge are left out of both the setup
    // and the checks.
    if (pbtest::kInstallerJava) {
        kinds.push_back({"forg", "1.21.1", "forge", std::nullopt, "1.21.1-forge-52.0.1"});
        kinds.push_back({"neo", "1.21.1", "neoforge", std::nullopt, "neoforge-21.1.77"});
    }
    return kinds;
}();

} // namespace

TEST_F(RunnerInstall, EveryLoaderInstallsAndRepairs) {
    std::vector<Json> calls;
    int n = 0;
    for (const auto& k : kKinds) {
        Json args = {{"name", k.name}, {"gameVersion", k.game}, {"loader", k.loader}};
        if (k.loader_version) args["loaderVersion"] = *k.loader_version;
        calls.push_back(pbtest::invocation(++n, "create_instance", args));
    }
    // Install ids start at 101 so that reply 100 + n pairs with create reply n. For example, the
    // third kind "fab" is created by call 3 and installed by call 103.
    for (size_t i = 0; i < kKinds.size(); ++i) calls.push_back(pbtest::invocation(101 + i, "install_instance", {{"id", kKinds[i].name}}));
    auto r = run(calls);
    n = 0;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        const Json* created = r.reply(++n);
        ASSERT_NE(created, nullptr) << r.stderr_text;
        ASSERT_TRUE(created->contains("ok")) << created->dump();
        const Json* installed = r.reply(100 + n);
        ASSERT_NE(installed, nullptr) << r.stderr_text;
        ASSERT_TRUE(installed->contains("ok")) << installed->dump() << r.stderr_text;
        // A successful install answers with a null ok.
        EXPECT_TRUE((*installed)["ok"].is_null());
        auto stored = Json::parse(pbtest::read_file(home / "instances" / k.name / "instance.json"));
        EXPECT_EQ(stored["versionId"], k.version_id);
        EXPECT_TRUE(fs::exists(home / "meta/versions" / k.version_id / (k.version_id + ".json")));
        std::vector<Json> task;
        // An install's progress events carry the id "install-<name>". The first must say Starting
        // and the last must be finished with a null error.
        for (const auto& e : r.events("pb:progress"))
            if (e["id"] == "install-" + k.name) task.push_back(e);
        ASSERT_FALSE(task.empty());
        EXPECT_EQ(task.front()["stage"], "Starting");
        EXPECT_EQ(task.back()["finished"], true);
        EXPECT_TRUE(task.back()["error"].is_null());
    }
    EXPECT_TRUE(fs::exists(home / "meta/assets/virtual/legacy/icons/icon_16x16.png"));

    // Repair re-verifies: a corrupted library is fetched again; every loader
    // is installed again (the installers run again).
    auto lib = libraries() / "com/example/alpha/1.0/alpha-1.0.jar";
    std::string good = pbtest::read_file(lib);
    // The corrupt copy keeps the file's size, so the repair can only notice it by the content.
    pbtest::write_file(lib, std::string(good.size(), 'x'));
    // Removing the marker and clearing the request log make the checks below count only what the
    // repair run did.
    fs::remove(home / "cache/fake-installer-ran.txt");
    server.clear_log();
    calls.clear();
    n = 0;
    // Repair ids run from 201 to 200 plus the number of kinds, which the reply loop below walks.
    for (const auto& k : kKinds) calls.push_back(pbtest::invocation(200 + ++n, "repair_instance", {{"id", k.name}}));
    r = run(calls);
    for (int i = 201; i <= 200 + n; ++i) {
        ASSERT_NE(r.reply(i), nullptr) << r.stderr_text;
        EXPECT_TRUE(r.reply(i)->contains("ok")) << r.reply(i)->dump();
    }
    EXPECT_EQ(pbtest::read_file(lib), good);
    // Fetched again (the repairs run at once, so more than one may do it);
    // an intact library is only verified.
    EXPECT_GE(server.count("/com/example/alpha/1.0/alpha-1.0.jar"), 1u);
    // beta was left intact, so the repair must verify it without downloading it.
    EXPECT_EQ(server.count("/com/example/beta/2.0/beta-2.0.jar"), 0u);
    EXPECT_EQ(server.count("/v2/versions/loader/1.21.1/0.16.9/profile/json"), 1u);
    // The marker comes back only if an installer ran again, so it must exist exactly when
    // kInstallerJava holds.
    EXPECT_EQ(fs::exists(home / "cache/fake-installer-ran.txt"), pbtest::kInstallerJava);
    size_t repairs = 0;
    for (const auto& e : r.events("pb:progress"))
        if (e["title"].get<std::string>().rfind("Repairing ", 0) == 0 && e["finished"] == true) ++repairs;
    EXPECT_EQ(repairs, kKinds.size());
}

TEST_F(RunnerInstall, BadInput) {
    // "ghostly" names loader 9.9.9, which the fake never lists, so its install later fails with a
    // 404. "unsafe" is created with a listed version and spoiled on disk afterwards.
    auto r = run({pbtest::invocation(1, "create_instance", {{"name", "ghostly"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"},
                                              {"loaderVersion", "9.9.9"}}),
                  pbtest::invocation(2, "create_instance", {{"name", "unsafe"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"},
                                              {"loaderVersion", "0.16.9"}})});
    ASSERT_NE(r.reply(2), nullptr) << r.stderr_text;
    // A loader version that cannot name a file, written into the record by hand.
    auto path = home / "instances/unsafe/instance.json";
    auto stored = Json::parse(pbtest::read_file(path));
    // Edited after creation, so the value reaches repair_instance without passing create_instance.
    stored["loaderVersion"] = "../../x";
    pbtest::write_file(path, stored.dump(2));

    // This is a new run, so its ids start again at 1.
    r = run({pbtest::invocation(1, "install_instance", Json::object()),
             pbtest::invocation(2, "install_instance", {{"id", 5}}),
             pbtest::invocation(3, "install_instance", {{"id", "nobody"}}),
             pbtest::invocation(4, "repair_instance", {{"id", "nobody"}}),
             pbtest::invocation(5, "install_instance", {{"id", "ghostly"}}),
             pbtest::invocation(6, "repair_instance", {{"id", "unsafe"}}),
             pbtest::invocation(7, "repair_instance", Json::object())});
    // A missing reply or an ok reply yields "(no error)", so a mismatch shows in the comparison
    // instead of throwing on a missing key.
    auto err = [&](int id) {
        const Json* reply = r.reply(id);
        EXPECT_NE(reply, nullptr) << r.stderr_text;
        return reply && reply->contains("err") ? (*reply)["err"].get<std::string>() : std::string("(no error)");
    };
    EXPECT_EQ(err(1), "invalid args `id` for command `install_instance`: command install_instance missing required key id");
    EXPECT_EQ(err(2), "invalid args `id` for command `install_instance`: invalid type: integer `5`, expected a string");
    // Only the prefix is pinned; the reason after "not found: " may vary.
    EXPECT_EQ(err(3).rfind("instance nobody not found: ", 0), 0u) << err(3);
    EXPECT_EQ(err(4).rfind("instance nobody not found: ", 0), 0u) << err(4);
    EXPECT_EQ(err(5).rfind("GET https://meta.fabricmc.net/v2/versions/loader/1.21.1/9.9.9/profile/json failed: 404", 0), 0u)
        << err(5);
    EXPECT_EQ(err(6), "invalid version string: ../../x");
    EXPECT_EQ(err(7), "invalid args `id` for command `repair_instance`: command repair_instance missing required key id");
    // An unknown instance must not start a progress task.
    for (const auto& e : r.events("pb:progress")) {
        EXPECT_NE(e["id"], "install-nobody");
        EXPECT_NE(e["id"], "repair-nobody");
    }
    // The failed task carries the same text as the answer.
    bool seen = false;
    for (const auto& e : r.events("pb:progress"))
        if (e["id"] == "repair-unsafe" && e["finished"] == true) {
            // The finished task's error field must be the same text as reply 6's err.
            EXPECT_EQ(e["error"], err(6));
            seen = true;
        }
    EXPECT_TRUE(seen);
}
