// Launches on Linux, with the fake game jar on this machine's Java (or a shell
// script as Java), read through /proc and process groups: the arguments, the
// token kept off every command line, the log lines, stats and the stop of the
// game's whole process group. The launch's steps that both systems share are
// tested in launch_steps_test.cpp.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "instances/commands.hpp"
#include "launch/launch.hpp"
#include "launch/running.hpp"
#include "paths/paths.hpp"
#include "support/fake_game.hpp"
#include "support/game_layout.hpp"
#include "support/launch_steps.hpp"
#include "support/testing.hpp"

using namespace pb;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

std::string read_cmdline(int pid) {
    std::string s = pbtest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : s)
        if (c == '\0') c = ' ';
    return s;
}

// The command line of the started game's process, once it has written its
// process id; empty when it never did.
std::string started_game_cmdline(const pbtest::InstalledGame& g) {
    int pid = 0;
    for (int i = 0; i < 600 && pid == 0; ++i, std::this_thread::sleep_for(50ms)) pid = pbtest::fake_game_pid(g.game_dir);
    return pid ? read_cmdline(pid) : std::string();
}

// An installed game launched with a shell script standing in for Java (it
// answers no version); `body` is the script after that check. `output_wait`:
// how long its exit event may wait for its output, when not the launch's own.
pbtest::InstalledGame launched_script_game(const std::string& name, const std::string& body,
                                           std::optional<std::chrono::milliseconds> output_wait = std::nullopt) {
    auto g = pbtest::installed_game(name, {});
    auto script = pbtest::home() / (name + ".sh");
    pbtest::write_file(script, "#!/bin/sh\n[ \"$1\" = -version ] && exit 1\n" + body);
    ::chmod(script.c_str(), 0755);
    g.prepared.java = script;
    auto steps = pbtest::steps_for(g, pbtest::offline_session());
    if (output_wait)
        steps = pbtest::with_step_before(std::move(steps), "start the game",
                                         {"the output wait", [wait = *output_wait](launch::RunContext& c) -> Status {
                                              c.output_wait = wait;
                                              return {};
                                          }});
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    EXPECT_TRUE(st) << st.error().to_string();
    return g;
}

// The processes of a process group that have not ended (a zombie has).
std::vector<int> live_processes_of_group(int group) {
    std::vector<int> pids;
    for (const auto& e : stdfs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = pbtest::read_file(e.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (!(rest >> state >> ppid >> pgrp)) continue;
        if (pgrp == group && state != 'Z' && state != 'X') pids.push_back(std::stoi(name));
    }
    return pids;
}

} // namespace

TEST(Launch, TheGameGetsItsArgumentsLinesAndOneExit) {
    auto g = pbtest::installed_game("Play", {"hello\nsecond", "warn", std::nullopt, std::nullopt, 0, 0, 3});
    // Played before: the run's time is added to what was there.
    ASSERT_TRUE(instances::modify(g.instance.id, [](Instance& i) -> Status {
        i.playTimeSecs = 4000;
        return {};
    }));
    const auto session = pbtest::offline_session("tok-0123456789-SECRET");
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, pbtest::steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));

    auto exits = pbtest::game_events().of("pb:game-exit", g.instance.id);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["code"], 3);
    const auto seconds = exits[0]["seconds"].get<uint64_t>();
    EXPECT_FALSE(launch::running_contains(g.instance.id));
    // Exactly the game arguments of build_args, token included, reached the game.
    auto want = launch::build_args(g.instance, session, g.prepared, Settings{}, std::nullopt);
    ASSERT_TRUE(want);
    auto main_class = std::find(want->args.begin(), want->args.end(), "net.minecraft.client.main.Main");
    ASSERT_NE(main_class, want->args.end());
    EXPECT_EQ(pbtest::fake_game_args(g.game_dir), std::vector<std::string>(main_class + 1, want->args.end()));
    auto saved = instances::load(g.instance.id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->lastPlayed.has_value());
    EXPECT_EQ(saved->playTimeSecs, 4000 + seconds);
    // The pumps may still be delivering after the exit event.
    for (int i = 0; i < 3000 && pbtest::game_events().of("pb:game-log", g.instance.id).size() < 3; ++i)
        std::this_thread::sleep_for(20ms);
    std::vector<std::pair<std::string, std::string>> lines;
    for (auto& e : pbtest::game_events().of("pb:game-log", g.instance.id)) lines.emplace_back(e["stream"], e["line"]);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {"err", "warn"}, {"out", "hello"}, {"out", "second"}}));
}

TEST(Launch, TokenOffTheCommandLineRunningKillAndStats) {
    auto g = pbtest::installed_game("Long Play", {"started", std::nullopt, std::nullopt, std::nullopt, 0, 60000, 0});
    const auto session = pbtest::offline_session("tok-0123456789-SECRET");
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, pbtest::steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    std::string cmdline = started_game_cmdline(g);
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(session.access_token), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("@/dev/stdin"), std::string::npos) << cmdline;
    // The arguments still reached the game in full.
    auto args = pbtest::fake_game_args(g.game_dir);
    EXPECT_NE(std::find(args.begin(), args.end(), session.access_token), args.end());

    EXPECT_EQ(pbtest::dispatch("running_instances", Json::object())["ok"], Json::array({g.instance.id}));
    auto stats = pbtest::dispatch("game_stats", Json::object())["ok"];
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]["instance"], g.instance.id);
    EXPECT_GT(stats[0]["memoryMb"].get<uint64_t>(), 0u);
    EXPECT_TRUE(stats[0]["cpu"].is_number());
    auto again = launch::run_steps({g.instance.id, g.account, std::nullopt}, pbtest::steps_for(g, session));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "This instance is already running");

    EXPECT_EQ(pbtest::dispatch("kill_instance", Json::object({{"id", "nobody"}}))["err"], "not running");
    EXPECT_EQ(pbtest::dispatch("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    EXPECT_EQ(pbtest::game_events().of("pb:game-exit", g.instance.id).size(), 1u);
    EXPECT_EQ(pbtest::game_events().of("pb:game-exit", g.instance.id)[0]["code"], 128 + 9);
    EXPECT_EQ(pbtest::dispatch("running_instances", Json::object())["ok"], Json::array());
    EXPECT_EQ(pbtest::dispatch("game_stats", Json::object())["ok"], Json::array());
}

// Java 8 has no argument files: there the launch helper reads the main class
// and the game's arguments from standard input, so no command line of the
// game's process carries the token either. Only the helper's jar is added to
// the boot class path: a class put in its folder is never loaded.
TEST(Launch, UnderJava8TheTokenIsOnNoCommandLine) {
    auto g = pbtest::installed_game("Old Java", {"started", std::nullopt, std::nullopt, std::nullopt, 0, 60000, 0});
    pbtest::write_file(pb::cache_dir() / "launch/net/minecraft/client/main/Main.class", "not the game's class");
    // A Java 8 stand-in: the machine's Java behind a runtime folder that says 1.8.
    pbtest::TempDir jre;
    pbtest::write_file(jre / "release", "JAVA_VERSION=\"1.8.0_402\"\n");
    pbtest::write_file(jre / "bin/java", "#!/bin/sh\nexec '" + pbtest::system_java().string() + "' \"$@\"\n");
    ::chmod((jre / "bin/java").c_str(), 0755);
    g.prepared.java = jre / "bin/java";
    const auto session = pbtest::offline_session();
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, pbtest::steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    std::string cmdline = started_game_cmdline(g);
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(session.access_token), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(" pebblehorn.Launch"), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("-Xbootclasspath/a:" + (pb::cache_dir() / "launch/pebblehorn-launch.jar").string() + " "),
              std::string::npos)
        << cmdline;
    EXPECT_EQ(cmdline.find("@/dev/stdin"), std::string::npos) << cmdline;
    // The folder the helper is in (made here before the launch, with the
    // usual mode) is the player's alone.
    struct stat folder {};
    ASSERT_EQ(::stat((pb::cache_dir() / "launch").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The game was started as its own main class with exactly its arguments.
    auto want = launch::build_args(g.instance, session, g.prepared, Settings{}, std::nullopt);
    ASSERT_TRUE(want);
    const auto main_class = want->args.begin() + static_cast<long>(want->main_class_at);
    EXPECT_EQ(pbtest::fake_game_main_class(g.game_dir), *main_class);
    EXPECT_EQ(pbtest::fake_game_args(g.game_dir), std::vector<std::string>(main_class + 1, want->args.end()));
    EXPECT_EQ(pbtest::dispatch("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
}

// Java 9 and later read their arguments from standard input: their start has
// no file of the launch's own, and makes no folder for such files. A file of
// that name where the folder would be is no bar to it, and stays as it is.
TEST(Launch, AStartWithNoFilesOfItsOwnMakesNoFolderForThem) {
    auto g = pbtest::installed_game("No Own Files", {.out = "started"});
    const auto own = pb::cache_dir() / "launch";
    stdfs::remove_all(own);
    pbtest::write_file(own, "the player's");
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, pbtest::steps_for(g, pbtest::offline_session()));
    ASSERT_TRUE(st) << st.error().to_string();
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    EXPECT_EQ(pbtest::game_events().of("pb:game-exit", g.instance.id)[0]["code"], 0);
    EXPECT_EQ(pbtest::read_file(own), "the player's");
    stdfs::remove(own);
}

TEST(Launch, LogLineTableWithAScriptAsJava) {
    auto g = launched_script_game("Script",
                                  "printf 'crlf\\r\\ncr cr\\r\\r\\n\\nbad \\377 byte\\ntoken tok-0123456789-SECRET\\n'\n"
                                  "printf 'to stderr\\n' >&2\n"
                                  "printf 'no final line feed'\n"
                                  "exit 5\n");
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    for (int i = 0; i < 3000 && pbtest::game_events().of("pb:game-log", g.instance.id).size() < 7; ++i)
        std::this_thread::sleep_for(20ms);
    std::vector<std::string> out, err;
    for (auto& e : pbtest::game_events().of("pb:game-log", g.instance.id)) (e["stream"] == "out" ? out : err).push_back(e["line"]);
    EXPECT_EQ(out, (std::vector<std::string>{"crlf", "cr cr\r", "", "bad \xEF\xBF\xBD byte",
                                             "token <access token hidden>", "no final line feed"}));
    EXPECT_EQ(err, std::vector<std::string>{"to stderr"});
    auto exits = pbtest::game_events().of("pb:game-exit", g.instance.id);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["code"], 5);
}




// A game that does not take its arguments from its standard input within the
// limit is stopped and the launch fails: it is not left running, nor listed.
TEST(Launch, ArgumentsTheGameDoesNotTakeFailTheLaunch) {
    auto g = pbtest::installed_game("Deaf", {});
    // More arguments than a pipe holds, so the writer waits for the reader.
    ASSERT_TRUE(instances::modify(g.instance.id, [](Instance& i) -> Status {
        i.jvmArgs = "-Dpad=" + std::string(1 << 20, 'p');
        return {};
    }));
    auto script = pbtest::home() / "deaf.sh";
    pbtest::write_file(script, "#!/bin/sh\n[ \"$1\" = -version ] && exit 1\necho $$ > deaf.pid\nexec sleep 600\n");
    ::chmod(script.c_str(), 0755);
    g.prepared.java = script;
    auto steps = pbtest::with_step_before(pbtest::steps_for(g, pbtest::offline_session()), "start the game",
                                          {"a short input limit", [](launch::RunContext& c) -> Status {
                                               c.input_limit = 300ms;
                                               return {};
                                           }});
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "starting Java at " + script.string() + ": timed out writing to the program's input");
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    EXPECT_FALSE(launch::running_contains(g.instance.id));
    EXPECT_EQ(pbtest::dispatch("running_instances", Json::object())["ok"], Json::array());
    // Nothing of it is left (when it got as far as saying who it was).
    if (stdfs::exists(g.game_dir / "deaf.pid")) {
        const int pid = std::stoi(pbtest::read_file(g.game_dir / "deaf.pid"));
        EXPECT_TRUE(live_processes_of_group(pid).empty());
    }
}

// Stopping a game ends every program it started in its process group: none is
// left, and the output pipes they held close, so the exit event comes at once
// rather than after the output wait (made far longer than the test waits).
TEST(Launch, KillEndsTheGamesWholeProcessGroup) {
    auto g = launched_script_game("Forks A Helper",
                                  "sleep 600 &\n"
                                  "echo started\n"
                                  "wait\n",
                                  std::chrono::minutes(10));
    for (int i = 0; i < 3000 && pbtest::game_events().of("pb:game-log", g.instance.id).empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(pbtest::game_events().of("pb:game-log", g.instance.id).empty());
    auto game = launch::running_child(g.instance.id);
    ASSERT_TRUE(game);
    const int group = game->pid();
    ASSERT_EQ(live_processes_of_group(group).size(), 2u); // the game and its helper

    EXPECT_EQ(pbtest::dispatch("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id)); // a minute at most, under the output wait
    EXPECT_EQ(pbtest::game_events().of("pb:game-exit", g.instance.id)[0]["code"], 128 + 9);
    EXPECT_TRUE(live_processes_of_group(group).empty());
    EXPECT_FALSE(launch::running_contains(g.instance.id));
}


namespace {
// What the running-games hook saw, each time it was called.
std::mutex g_seen_mutex;
std::vector<std::vector<std::string>> g_seen;
void record_running() {
    auto ids = launch::running_ids(); // outside the table's lock, or this would never return
    std::lock_guard lock(g_seen_mutex);
    g_seen.push_back(std::move(ids));
}
std::vector<std::vector<std::string>> seen_running() {
    std::lock_guard lock(g_seen_mutex);
    return g_seen;
}
} // namespace

// The window keeps its watcher's note of the running games current: every
// start and every end of a game is told, after the table has changed.
TEST(Launch, EachChangeOfTheRunningGamesIsTold) {
    launch::set_running_changed(&record_running);
    struct Unset {
        ~Unset() { launch::set_running_changed(nullptr); }
    } unset;
    auto g = pbtest::installed_game("Told", {"started", std::nullopt, std::nullopt, std::nullopt, 0, 60000, 0});
    const auto session = pbtest::offline_session("tok-0123456789-SECRET");
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, pbtest::steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    const std::vector<std::vector<std::string>> started = {{g.instance.id}};
    EXPECT_EQ(seen_running(), started);
    EXPECT_EQ(pbtest::dispatch("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(pbtest::game_events().wait_exit(g.instance.id));
    const std::vector<std::vector<std::string>> ended = {{g.instance.id}, {}};
    for (int i = 0; i < 3000 && seen_running() != ended; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(seen_running(), ended);
}
