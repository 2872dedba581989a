// launch_instance through the windowless host over the whole pipeline, as the
// play button calls it: a fresh instance of every loader is installed from the
// loopback fakes (the fake game as Mojang's client jar), started with an
// offline account, followed while it runs and ended twice: by itself and by
// kill_instance.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

struct LoaderCase {
    std::string name;
    std::string game, loader;
    std::string version_id;      // what the install stores
    std::string install_stage;   // the loader's own stage
    std::string runtime;         // the Java runtime component fetched
    std::string main_class;      // what the game is started as
    std::vector<std::string> loader_args; // game arguments the loader's description adds
    std::optional<std::pair<std::string, std::string>> jvm_property; // a JVM property set on its command line
};

// The library the loader adds to the classpath (path under libraries/), or "".
std::string loader_library(const LoaderCase& c) {
    if (c.loader == "fabric") return pbtest::FakeGameServices::loader_library_path("fabric", "0.16.9");
    if (c.loader == "quilt") return pbtest::FakeGameServices::loader_library_path("quilt", "0.27.1");
    if (c.loader == "vanilla") return "";
    return pbtest::FakeGameServices::installer_library_path(c.version_id);
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == sep) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::string case_name(const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.name; }
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

const std::string kDelta = "java-runtime-delta";
const std::string kKnot = "net.fabricmc.loader.impl.launch.knot.KnotClient";
const std::string kBootstrap = "cpw.mods.bootstraplauncher.BootstrapLauncher";
const std::pair<std::string, std::string> kEmu = {"FabricMcEmu", " net.minecraft.client.main.Main "};

const LoaderCase kCases[] = {
    {"vanilla", "1.21.1", "vanilla", "1.21.1", "Reading version metadata", kDelta, "net.minecraft.client.main.Main", {},
     {{"minecraft.launcher.brand", "Pebblehorn"}}},
    {"legacy", "1.8.9", "vanilla", "1.8.9", "Reading version metadata", "jre-legacy", "net.minecraft.client.main.Main",
     {}, std::nullopt},
    {"fabric", "1.21.1", "fabric", "fabric-loader-0.16.9-1.21.1", "Installing fabric loader 0.16.9", kDelta, kKnot, {},
     kEmu},
    {"quilt", "1.21.1", "quilt", "quilt-loader-0.27.1-1.21.1", "Installing quilt loader 0.27.1", kDelta,
     "org.quiltmc.loader.impl.launch.knot.KnotClient", {}, kEmu},
    {"forge", "1.21.1", "forge", "1.21.1-forge-52.0.1", "Running forge installer (this can take a minute)", kDelta,
     kBootstrap, {"--launchTarget", "forgeclient"}, {{"fake.loader", "true"}}},
    {"neoforge", "1.21.1", "neoforge", "neoforge-21.1.77", "Running neoforge installer (this can take a minute)", kDelta,
     kBootstrap, {"--launchTarget", "forgeclient"}, {{"fake.loader", "true"}}},
};

class PipelineLaunch : public ::testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override {
        const std::string client = pbtest::read_file(pbtest::fake_game_jar());
        game.add_version({.id = "1.21.1", .client_jar = client});
        game.add_version({.id = "1.8.9", .legacy = true, .client_jar = client});
        game.add_runtime("java-runtime-delta");
        game.add_runtime("jre-legacy");
        game.add_fabric_loaders("1.21.1", {"0.16.9"});
        game.add_quilt_loaders("1.21.1", {"0.27.1"});
        game.set_maven_versions("forge", {"1.21.1-52.0.1"});
        game.set_maven_versions("neoforge", {"21.1.77"});
        game.add_installer("forge", "1.21.1-52.0.1", "1.21.1", {.version_id = "1.21.1-forge-52.0.1"});
        game.add_installer("neoforge", "21.1.77", "1.21.1", {.version_id = "neoforge-21.1.77"});
    }

    pbtest::HttpsServer server;
    pbtest::FakeGameServices game{server};
    pbtest::TempDir home;
};

} // namespace

using pbtest::nth_event;
using pbtest::stages_of;

TEST_P(PipelineLaunch, InstallsStartsFollowsAndEndsTheGame) {
    const LoaderCase& c = GetParam();
    pbtest::RunnerSession s({home.path(), server.runner_args(), {}});
    auto accounts = s.call(1, "add_offline_account", {{"username", "Steve"}});
    ASSERT_TRUE(accounts.contains("ok")) << accounts.dump();
    const std::string account = accounts["ok"]["accounts"][0]["id"];
    auto created = s.call(2, "create_instance", {{"name", "Play " + c.name}, {"gameVersion", c.game}, {"loader", c.loader}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"]["id"];
    const stdfs::path game_dir = home / ("instances/" + id + "/.minecraft");
    const pbtest::FakeGameScript script{.out = "hello from the game\nsecond line", .err = "a warning", .exit = 7,
                                        .wait_for = "end-now"};
    pbtest::script_fake_game(game_dir, script);

    // First run: installs everything, then runs until the test lets it end.
    auto launched = s.call(3, "launch_instance", {{"id", id}, {"accountId", account}, {"server", nullptr}});
    ASSERT_EQ(launched, Json({{"id", 3}, {"ok", nullptr}})) << s.finish().stderr_text;
    const auto started = std::chrono::steady_clock::now();
    auto stages = stages_of(s.events("pb:progress"), "launch-" + id);
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages[0], "Starting");
    EXPECT_EQ(stages[1], "Signing in");
    EXPECT_NE(std::find(stages.begin(), stages.end(), c.install_stage), stages.end()) << c.install_stage;
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Fetching Java runtime (" + c.runtime + ")"), stages.end());
    EXPECT_EQ(stages.back(), "Starting Minecraft");
    Json last;
    for (const auto& e : s.events("pb:progress"))
        if (e["id"] == "launch-" + id) last = e;
    EXPECT_EQ(last["finished"], true);
    EXPECT_TRUE(last["error"].is_null());

    auto line = s.wait_for(nth_event("pb:game-log", 1, "second line"));
    ASSERT_TRUE(line) << s.finish().stderr_text;
    EXPECT_EQ((*line)["payload"], Json({{"instance", id}, {"line", "second line"}, {"stream", "out"}}));
    EXPECT_EQ(s.call(4, "running_instances")["ok"], Json::array({id}));
    auto again = s.call(5, "launch_instance", {{"id", id}, {"accountId", account}});
    EXPECT_EQ(again["err"], "This instance is already running");

    // The game got the command line of its loader.
    EXPECT_EQ(pbtest::fake_game_main_class(game_dir), c.main_class);
    auto args = pbtest::fake_game_args(game_dir);
    auto has_pair = [&](const std::string& key, const std::string& value) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == key && args[i + 1] == value) return true;
        return false;
    };
    EXPECT_TRUE(has_pair("--username", "Steve"));
    EXPECT_TRUE(has_pair("--version", c.version_id));
    EXPECT_TRUE(has_pair("--gameDir", game_dir.string()));
    // Legacy assets are copied into the game folder.
    EXPECT_TRUE(has_pair("--assetsDir", c.game == "1.8.9" ? (game_dir / "resources").string()
                                                          : (home / "meta/assets").string()));
    EXPECT_TRUE(has_pair("--accessToken", "0"));
    if (!c.loader_args.empty()) {
        EXPECT_TRUE(has_pair(c.loader_args[0], c.loader_args[1]));
    }
    // Its JVM: the libraries and the client jar (last) on the classpath, the
    // natives folder (unpacked for the legacy game), the version's own properties.
    auto classpath = split(pbtest::fake_game_property(game_dir, "java.class.path").value_or(""), ':');
    auto on_classpath = [&](const stdfs::path& p) {
        return std::find(classpath.begin(), classpath.end(), p.string()) != classpath.end();
    };
    const stdfs::path meta = home / "meta";
    EXPECT_EQ(classpath.back(), (meta / "versions" / c.version_id / (c.version_id + ".jar")).string());
    for (const auto& [lib, data] : game.library_files())
        if (lib.find("natives") == std::string::npos && lib.find("loader") == std::string::npos) {
            EXPECT_TRUE(on_classpath(meta / "libraries" / lib)) << lib;
        }
    if (auto lib = loader_library(c); !lib.empty()) {
        EXPECT_TRUE(on_classpath(meta / "libraries" / lib)) << lib;
    }
    EXPECT_EQ(pbtest::fake_game_property(game_dir, "java.library.path"), (home / ("instances/" + id + "/natives")).string());
    if (c.game == "1.8.9") {
        EXPECT_TRUE(stdfs::is_regular_file(home / ("instances/" + id + "/natives/libfake64.so")));
    }
    if (c.jvm_property) {
        EXPECT_EQ(pbtest::fake_game_property(game_dir, c.jvm_property->first), c.jvm_property->second);
    }

    // A run of more than a second ends with its own code and adds its seconds.
    std::this_thread::sleep_until(started + 1100ms);
    pbtest::release_fake_game(game_dir, script);
    auto exit = s.wait_for(nth_event("pb:game-exit", 1));
    ASSERT_TRUE(exit) << s.finish().stderr_text;
    EXPECT_EQ((*exit)["payload"]["instance"], id);
    EXPECT_EQ((*exit)["payload"]["code"], 7);
    const uint64_t seconds = (*exit)["payload"]["seconds"];
    EXPECT_GE(seconds, 1u);
    auto stored = Json::parse(pbtest::read_file(home / ("instances/" + id + "/instance.json")));
    EXPECT_EQ(stored["playTimeSecs"], seconds);
    EXPECT_TRUE(stored["lastPlayed"].is_number());
    EXPECT_EQ(stored["versionId"], c.version_id);
    EXPECT_EQ(s.call(6, "running_instances")["ok"], Json::array());

    // Second run: already installed; kill_instance ends it.
    stdfs::remove(game_dir / "end-now");
    ASSERT_EQ(s.call(7, "launch_instance", {{"id", id}, {"accountId", account}}), Json({{"id", 7}, {"ok", nullptr}}));
    ASSERT_TRUE(s.wait_for(nth_event("pb:game-log", 2, "second line")));
    ASSERT_TRUE(s.wait_for(nth_event("pb:game-log", 2, "a warning")));
    EXPECT_EQ(s.call(8, "running_instances")["ok"], Json::array({id}));
    EXPECT_EQ(s.call(9, "kill_instance", {{"id", id}}), Json({{"id", 9}, {"ok", nullptr}}));
    auto killed = s.wait_for(nth_event("pb:game-exit", 2));
    ASSERT_TRUE(killed) << s.finish().stderr_text;
    EXPECT_EQ(s.call(10, "running_instances")["ok"], Json::array());

    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    std::vector<Json> exits;
    for (const auto& e : r.events("pb:game-exit")) exits.push_back(e);
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(exits[1]["code"], 128 + 9);
    // Each run's lines, on their streams, and nothing else from the game.
    std::multiset<std::pair<std::string, std::string>> lines;
    for (const auto& e : r.events("pb:game-log")) {
        EXPECT_EQ(e["instance"], id);
        lines.emplace(e["stream"], e["line"]);
    }
    EXPECT_EQ(lines, (std::multiset<std::pair<std::string, std::string>>{
                         {"out", "hello from the game"}, {"out", "second line"}, {"err", "a warning"},
                         {"out", "hello from the game"}, {"out", "second line"}, {"err", "a warning"}}));
}

INSTANTIATE_TEST_SUITE_P(EveryLoader, PipelineLaunch, ::testing::ValuesIn(kCases), case_name);

// A game printing a burst of lines and ending while the runner's input is
// already closed: every line reaches the runner's output whole and in the
// order printed, then the exit event, and the runner ends only after it.
using PipelineBurst = PipelineLaunch;
TEST_F(PipelineBurst, EveryLineOfABurstArrivesInOrderBeforeTheExit) {
    pbtest::RunnerSession s({home.path(), server.runner_args(), {}});
    auto accounts = s.call(1, "add_offline_account", {{"username", "Steve"}});
    ASSERT_TRUE(accounts.contains("ok")) << accounts.dump();
    auto created = s.call(2, "create_instance", {{"name", "Burst"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"]["id"];
    const unsigned printed = 50000;
    pbtest::script_fake_game(home / ("instances/" + id + "/.minecraft"), {.lines = printed, .exit = 3});
    auto launched = s.call(3, "launch_instance", {{"id", id}, {"accountId", accounts["ok"]["accounts"][0]["id"]}});
    ASSERT_EQ(launched, Json({{"id", 3}, {"ok", nullptr}})) << s.finish().stderr_text;

    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    unsigned next = 0;
    size_t exits = 0;
    for (size_t i = 0; i < r.lines.size(); ++i) {
        const Json& l = r.lines[i];
        ASSERT_FALSE(l.contains("unparsed")) << "line " << i << " is not whole: " << l["unparsed"];
        const std::string event = l.value("event", "");
        if (event == "pb:game-log") {
            ASSERT_EQ(exits, 0u) << "a game line after the exit event";
            ASSERT_EQ(l["payload"]["line"], "line " + std::to_string(next) + " of the fake game's output") << "line " << i;
            ++next;
        } else if (event == "pb:game-exit") {
            ++exits;
            EXPECT_EQ(l["payload"]["code"], 3);
        }
    }
    EXPECT_EQ(next, printed);
    EXPECT_EQ(exits, 1u);
}
