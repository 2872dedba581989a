// The launch's steps around the instance's folder and after the start, and
// the exit event's wait for the game's output, on both systems: the fake game
// plays the game (on Windows the fake Java program, whose program of its own
// stands in for what a Linux game starts from its shell).
#include <gtest/gtest.h>

#include <barrier>
#include <future>
#include <thread>

#include "instances/commands.hpp"
#include "launch/game_process.hpp"
#include "launch/launch.hpp"
#include "launch/running.hpp"
#include "support/fake_game.hpp"
#include "support/game_layout.hpp"
#include "support/launch_steps.hpp"
#include "support/testing.hpp"

#ifndef _WIN32
#include <csignal>
#endif

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using pb::launch::LaunchStep;
using pb::launch::RunContext;

namespace {

// A game that prints "first" and ends at once, leaving behind a program it
// started that holds its output: with a `late` line that program prints it
// after half a second and ends; without one it sleeps on.
pb::Result<pb::platform::Child> start_game_leaving_a_program(const std::optional<std::string>& late,
                                                              const stdfs::path& dir) {
    pb::platform::SpawnOptions o;
#ifdef _WIN32
    pbtest::FakeGameScript script{.out = "first", .child_pid_file = "helper.pid"};
    if (late) {
        script.child_sleep_ms = 500;
        script.child_out = *late;
    }
    pbtest::script_fake_game(dir, script);
    o.cwd = dir;
    o.args = {"net.minecraft.client.main.Main"};
    return pb::platform::spawn(pbtest::fake_java_exe(), o);
#else
    (void)dir;
    o.args = {"-c", late ? "(sleep 0.5; echo " + *late + ") & echo first" : "sleep 60 & echo first"};
    return pb::platform::spawn("/bin/sh", o);
#endif
}

// A game that ends by itself a moment after it started.
pb::Result<pb::platform::Child> start_short_game(const stdfs::path& dir) {
    pb::platform::SpawnOptions o;
#ifdef _WIN32
    pbtest::script_fake_game(dir, {.out = "ran", .sleep_ms = 100});
    o.cwd = dir;
    o.args = {"net.minecraft.client.main.Main"};
    return pb::platform::spawn(pbtest::fake_java_exe(), o);
#else
    (void)dir;
    o.args = {"-c", "sleep 0.1; echo ran"};
    return pb::platform::spawn("/bin/sh", o);
#endif
}

// Ends the program a game left behind.
void end_what_the_game_left(pb::launch::GameProcess& game) {
#ifdef _WIN32
    (void)game.stop(); // its job outlives the game
#else
    ::kill(-game.pid(), SIGKILL); // its group outlives the game
#endif
}

} // namespace

// A deletion that comes while the launch writes into the instance's folder
// waits for it, then finds the game running and is refused: the game keeps its
// folder.
TEST(Launch, DeletionDuringTheLaunchWaitsAndIsRefused) {
    pbtest::FakeGameScript script{.out = "started", .wait_for = "end-now"};
    auto g = pbtest::installed_game("Deleted While Starting", script);
    std::future<pb::Result<pb::Json>> deletion;
    auto steps = pbtest::with_step_before(pbtest::steps_for(g, pbtest::offline_session()), "resource packs and options",
                                          {"delete meanwhile", [&](RunContext&) -> pb::Status {
                                               deletion = std::async(std::launch::async, [id = g.instance.id] {
                                                   return pb::instances::delete_instance(id);
                                               });
                                               // Held up by the launch, however long it takes.
                                               EXPECT_EQ(deletion.wait_for(300ms), std::future_status::timeout);
                                               return {};
                                           }});
    auto st = pb::launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_TRUE(st) << st.error().to_string();
    auto deleted = deletion.get();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "Close the game before deleting this instance");
    EXPECT_TRUE(stdfs::exists(pbtest::home() / "instances" / g.instance.id / "instance.json"));
    EXPECT_TRUE(pb::launch::running_contains(g.instance.id));
    pbtest::release_fake_game(g.game_dir, script);
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    EXPECT_EQ(pbtest::game_events().of("pb:game-exit", g.instance.id)[0]["code"], 0);
}

// An instance deleted before the launch writes into its folder fails the
// launch with the store's text; no folder is made again and nothing starts.
TEST(Launch, AnInstanceDeletedBeforeItsFolderIsWrittenFailsTheLaunch) {
    auto g = pbtest::installed_game("Deleted Before Starting", {.out = "must not start"});
    auto steps = pbtest::with_step_before(pbtest::steps_for(g, pbtest::offline_session()), "lock the instance",
                                          {"delete first", [&](RunContext&) -> pb::Status {
                                               auto deleted = pb::instances::delete_instance(g.instance.id);
                                               EXPECT_TRUE(deleted) << deleted.error().to_string();
                                               return {};
                                           }});
    auto st = pb::launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string().rfind("instance " + g.instance.id + " not found", 0), 0u) << st.error().to_string();
    EXPECT_FALSE(stdfs::exists(pbtest::home() / "instances" / g.instance.id));
    EXPECT_FALSE(pb::launch::running_contains(g.instance.id));
    EXPECT_TRUE(pbtest::game_events().of("pb:game-log", g.instance.id).empty());
}

// The exit event follows the game's last output: the waiter lets the pumps
// reach the end of their pipes, but not for ever (a program the game started
// may hold them open after the game ended).
TEST(Launch, TheExitEventWaitsForTheOutputWithinALimit) {
    auto& events = pbtest::game_events();
    struct Case {
        std::string id;
        std::optional<std::string> late; // what the program left behind prints
        std::chrono::milliseconds limit; // of the output wait
        std::vector<std::string> seen;   // the lines, then "exit"
    };
    const Case cases[] = {
        // It writes after the game ended, then closes the pipes.
        {"drained", "late", 60s, {"first", "late", "exit"}},
        // It keeps the pipes open: the exit event comes after the limit.
        {"held-open", std::nullopt, 1s, {"first", "exit"}},
    };
    for (const auto& c : cases) {
        pbtest::TempDir dir;
        auto spawned = start_game_leaving_a_program(c.late, dir.path());
        ASSERT_TRUE(spawned) << spawned.error().to_string();
        auto game = std::make_shared<pb::launch::GameProcess>(std::move(*spawned));
        std::promise<void> settled;
        settled.set_value();
        game->follow({c.id, "", std::chrono::steady_clock::now(), settled.get_future().share(), c.limit});
        ASSERT_TRUE(events.wait_exit(c.id)) << c.id;
        EXPECT_EQ(events.lines_and_exit(c.id), c.seen) << c.id;
        EXPECT_EQ(events.of("pb:game-exit", c.id)[0]["code"], 0) << c.id;
        end_what_the_game_left(*game);
    }
}

// Once the game runs, the launch has succeeded: a later step that fails is
// logged, the steps after it still run, and the command answers success.
TEST(Launch, AFailureAfterTheStartDoesNotFailTheLaunch) {
    auto g = pbtest::installed_game("Fails After Start", {.out = "started"});
    auto steps = pbtest::with_step_before(pbtest::steps_for(g, pbtest::offline_session()), "record last played",
                                          {"fail after the start", [](RunContext&) -> pb::Status {
                                               return pb::Error("saving something failed");
                                           }});
    auto st = pb::launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_TRUE(st) << st.error().to_string();
    auto saved = pb::instances::load(g.instance.id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->lastPlayed.has_value()); // the step after the failure ran
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    EXPECT_EQ(pbtest::game_events().of("pb:game-exit", g.instance.id).size(), 1u);
}

// Two games that reach the following of their output and exit at the same
// moment, each held, as a launch leaves it, only by the running table, which
// its exit waiter empties: each game's exit is sent, and the process goes on.
TEST(Launch, TwoGamesFollowedAtOnceEachSendTheirExit) {
    auto& events = pbtest::game_events();
    const int rounds = pbtest::kWindows ? 8 : 40;
    for (int r = 0; r < rounds; ++r) {
        const std::vector<std::string> ids = {"together-a-" + std::to_string(r), "together-b-" + std::to_string(r)};
        pbtest::TempDir dirs[2];
        std::barrier at_once(2);
        auto follow = [&](size_t i) {
            auto spawned = start_short_game(dirs[i].path());
            if (!spawned) {
                ADD_FAILURE() << spawned.error().to_string();
                at_once.arrive_and_drop();
                return;
            }
            auto game = pb::launch::running_start(ids[i], [&]() -> pb::Result<pb::launch::GameHandle> {
                return std::make_shared<pb::launch::GameProcess>(std::move(*spawned));
            });
            if (!game) {
                ADD_FAILURE() << game.error().to_string();
                at_once.arrive_and_drop();
                return;
            }
            std::promise<void> settled;
            settled.set_value();
            at_once.arrive_and_wait();
            (*game)->follow({ids[i], "", std::chrono::steady_clock::now(), settled.get_future().share(), 60s});
        };
        std::thread a(follow, 0), b(follow, 1);
        a.join();
        b.join();
        for (const auto& id : ids) {
            ASSERT_TRUE(events.wait_exit(id)) << id;
            EXPECT_EQ(events.of("pb:game-exit", id).size(), 1u) << id;
            EXPECT_FALSE(pb::launch::running_contains(id)) << id;
        }
    }
}
