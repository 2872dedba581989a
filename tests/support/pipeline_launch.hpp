#pragma once
// launch_instance through the windowless host over the whole pipeline, as the
// play button calls it, on both systems (launch/pipeline_runner_test on Linux,
// launch/windows/pipeline_runner_windows_test on Windows): a fresh instance of
// a loader is installed from the loopback fakes, started with an offline
// account, followed while it runs and ends by itself; each system's test then
// stops a second run its own way.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

namespace pbtest {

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
std::string loader_case_name(const ::testing::TestParamInfo<LoaderCase>& info);
void PrintTo(const LoaderCase& c, std::ostream* os);

// The fakes the cases install from: 1.21.1 and the legacy 1.8.9 (on Linux
// with the fake game as their client jar), both Java runtimes, Fabric and
// Quilt, and where a Java runs their installers Forge and NeoForge.
void serve_launch_fakes(FakeGameServices& game);

// A case's test: the fakes served, and a data root for the runner.
class PipelineLaunchTest : public ::testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override { serve_launch_fakes(game); }

    HttpsServer server;
    FakeGameServices game{server};
    TempDir home;
};

// The first run of a case's fresh instance.
struct FirstRun {
    std::string account, id;
    fs::path inst_dir, game_dir, meta;
    // Prints two lines and a warning, then waits for "end-now" and ends with 7.
    FakeGameScript script;
    std::chrono::steady_clock::time_point started;
};
// Adds the offline account "Steve" (invocation 1), creates the case's
// instance (2), launches it (3): the launch answers once the game runs,
// through its stages (the case's install and runtime among them) to
// "Starting Minecraft". Then the game's second line arrives and the instance
// is listed as running (4). Call it under ASSERT_NO_FATAL_FAILURE.
void start_first_run(RunnerSession& s, const fs::path& home, const LoaderCase& c, FirstRun& run);
// The game got the command line of its loader: its arguments, the libraries
// and the client jar (last) on the classpath, the natives folder (unpacked for
// the legacy game), the version's own JVM property.
void expect_the_loaders_command_line(const LoaderCase& c, const FirstRun& run, const FakeGameServices& game);
// After more than a second the test lets the game end: the exit event has its
// code and seconds, which the instance stores with its last played time; no
// instance is left running (invocation 6).
void end_first_run(RunnerSession& s, const LoaderCase& c, const FirstRun& run);
// Each of the two runs' lines, on their streams, and nothing else from the game.
void expect_both_runs_lines(const RunResult& r, const std::string& id);

} // namespace pbtest
