// launch_instance through the windowless host over the whole pipeline, as the
// play button calls it: a fresh instance of every loader is installed from the
// loopback fakes (the fake game as Mojang's client jar), started with an
// offline account, followed while it runs and ended twice: by itself and by
// kill_instance.
#include <gtest/gtest.h>

#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"
#include "support/pipeline_launch.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
using pbtest::LoaderCase;
namespace stdfs = std::filesystem;

namespace {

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

using PipelineLaunch = pbtest::PipelineLaunchTest;

} // namespace

using pbtest::nth_event;

TEST_P(PipelineLaunch, InstallsStartsFollowsAndEndsTheGame) {
    const LoaderCase& c = GetParam();
    pbtest::RunnerSession s({home.path(), server.runner_args(), {}});
    pbtest::FirstRun run;
    ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, home.path(), c, run));
    const std::string& id = run.id;
    auto again = s.call(5, "launch_instance", {{"id", id}, {"accountId", run.account}});
    EXPECT_EQ(again["err"], "This instance is already running");
    pbtest::expect_the_loaders_command_line(c, run, game);
    ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));

    // Second run: already installed; kill_instance ends it.
    stdfs::remove(run.game_dir / "end-now");
    ASSERT_EQ(s.call(7, "launch_instance", {{"id", id}, {"accountId", run.account}}), Json({{"id", 7}, {"ok", nullptr}}));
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
    pbtest::expect_both_runs_lines(r, id);
}

INSTANTIATE_TEST_SUITE_P(EveryLoader, PipelineLaunch, ::testing::ValuesIn(kCases), pbtest::loader_case_name);

// A data root given relative to the folder the launcher starts in: the game,
// which runs in its own game folder, gets every path (libraries, natives,
// game and assets folders) absolute, naming that data root.
using RelativeRootLaunch = pbtest::PipelineLaunchTest;
TEST_P(RelativeRootLaunch, TheGameGetsAbsolutePaths) {
    const LoaderCase& c = GetParam();
    const stdfs::path work = home / "work";
    stdfs::create_directories(work);
    pbtest::RunnerSession s({"rel/root", server.runner_args(), {}, {}, work});
    pbtest::FirstRun run;
    ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, work / "rel" / "root", c, run));
    pbtest::expect_the_loaders_command_line(c, run, game);
    ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));
    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
}
INSTANTIATE_TEST_SUITE_P(ModernAndLegacy, RelativeRootLaunch, ::testing::Values(kCases[0], kCases[1]),
                         pbtest::loader_case_name);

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
