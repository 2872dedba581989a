/*
 * Starts a runner session with an empty home and sends numbered commands. The list commands answer
 * with empty arrays, killing or launching unknown ids fails with a message, and the run exits 0
 * with no progress events.
 */
#include <gtest/gtest.h>

#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;

TEST(LaunchRunner, RunningGamesCommandsWithNothingRunning) {
    pbtest::TempDir home;
    pbtest::RunnerSession s({home.path(), {}, {}});
    EXPECT_EQ(s.call(1, "running_instances")["ok"], Json::array());
    EXPECT_EQ(s.call(2, "game_stats")["ok"], Json::array());
    EXPECT_EQ(s.call(3, "kill_instance", {{"id", "nothing"}})["err"], "not running");
    EXPECT_EQ(s.call(4, "kill_instance", Json::object())["err"],
              "invalid args `id` for command `kill_instance`: command kill_instance missing required key id");
    EXPECT_EQ(s.call(5, "launch_instance", {{"id", "missing"}, {"accountId", "x"}})["err"].get<std::string>().rfind(
                  "instance missing not found", 0),
              0u);
    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_TRUE(r.events("pb:progress").empty()); // failures before the progress task send none
}

