#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <csignal>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "app/dispatcher.hpp"
#include "core/events.hpp"
#include "instances/commands.hpp"
#include "launch/game_process.hpp"
#include "launch/launch.hpp"
#include "launch/running.hpp"
#include "support/game_layout.hpp"
#include "support/fake_game.hpp"
#include "support/testing.hpp"

using namespace pb;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

accounts::GameSession ltoken() { return pbtest::offline_session("tok-0123456789-SECRET"); }

class Recorder : public events::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(m);
        events.emplace_back(std::string(event), payload);
        cv.notify_all();
    }
    std::vector<Json> of(const std::string& name, const std::string& instance) {
        std::lock_guard g(m);
        std::vector<Json> out;
        for (auto& [n, p] : events)
            if (n == name && p.value("instance", "") == instance) out.push_back(p);
        return out;
    }
    bool wait_exit(const std::string& instance, std::chrono::seconds limit = 60s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] {
            for (auto& [n, p] : events)
                if (n == "pb:game-exit" && p.value("instance", "") == instance) return true;
            return false;
        });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Json>> events;
};

Recorder& recorder() {
    static Recorder* r = [] {
        auto* r = new Recorder;
        events::set_app_handle(r);
        return r;
    }();
    return *r;
}

struct Game {
    Instance instance;
    launch::PreparedLaunch prepared;
    stdfs::path game_dir;
    std::string account;
};

Game installed_game(const std::string& name, const pbtest::FakeGameScript& script) {
    recorder();
    pbtest::store_version("mojang/versions/1.21.1.json", "1.21.1");
    Game g;
    g.instance = pbtest::new_instance(name, "1.21.1", "vanilla");
    g.prepared = pbtest::prepared_for("1.21.1", pbtest::system_java());
    g.game_dir = pbtest::home() / "instances" / g.instance.id / ".minecraft";
    pbtest::script_fake_game(g.game_dir, script);
    auto store = accounts::load_store();
    if (store.accounts.empty()) store = *accounts::add_offline_account("Steve");
    g.account = store.accounts.front().id;
    return g;
}

// The launch's own steps, with the install and the sign-in given by the test.
std::vector<launch::LaunchStep> steps_for(const Game& g, const accounts::GameSession& session) {
    auto steps = launch::launch_steps();
    for (auto& s : steps) {
        if (std::string_view(s.name) == "install") s.run = [&g](launch::RunContext& c) -> Status {
            c.prepared = g.prepared;
            return {};
        };
        if (std::string_view(s.name) == "sign in") s.run = [session](launch::RunContext& c) -> Status {
            c.session = session;
            return {};
        };
    }
    return steps;
}

// The steps with one more step run right before the step named `before`.
std::vector<launch::LaunchStep> with_step_before(std::vector<launch::LaunchStep> steps, std::string_view before,
                                                 launch::LaunchStep extra) {
    auto at = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.name == before; });
    EXPECT_NE(at, steps.end()) << before;
    steps.insert(at, std::move(extra));
    return steps;
}

Json call(const std::string& cmd, const Json& args) {
    Json out;
    auto r = std::make_shared<app::Responder>(cmd, [&](bool ok, std::string payload) {
        out = ok ? Json::object({{"ok", json::parse_strict(payload).value_or(Json())}}) : Json::object({{"err", payload}});
    });
    app::dispatch_command(cmd, args, r);
    return out;
}

std::string read_cmdline(int pid) {
    std::string s = pbtest::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : s)
        if (c == '\0') c = ' ';
    return s;
}

// The command line of the started game's process, once it has written its
// process id; empty when it never did.
std::string started_game_cmdline(const Game& g) {
    int pid = 0;
    for (int i = 0; i < 600 && pid == 0; ++i, std::this_thread::sleep_for(50ms)) pid = pbtest::fake_game_pid(g.game_dir);
    return pid ? read_cmdline(pid) : std::string();
}

// An installed game launched with a shell script standing in for Java (it
// answers no version); `body` is the script after that check.
Game launched_script_game(const std::string& name, const std::string& body) {
    Game g = installed_game(name, {});
    auto script = pbtest::home() / (name + ".sh");
    pbtest::write_file(script, "#!/bin/sh\n[ \"$1\" = -version ] && exit 1\n" + body);
    ::chmod(script.c_str(), 0755);
    g.prepared.java = script;
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps_for(g, ltoken()));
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
    Game g = installed_game("Play", {"hello\nsecond", "warn", std::nullopt, std::nullopt, 0, 0, 3});
    const auto session = pbtest::offline_session("tok-0123456789-SECRET");
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));

    auto exits = recorder().of("pb:game-exit", g.instance.id);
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
    EXPECT_EQ(saved->playTimeSecs, seconds);
    // The pumps may still be delivering after the exit event.
    for (int i = 0; i < 200 && recorder().of("pb:game-log", g.instance.id).size() < 3; ++i)
        std::this_thread::sleep_for(20ms);
    std::vector<std::pair<std::string, std::string>> lines;
    for (auto& e : recorder().of("pb:game-log", g.instance.id)) lines.emplace_back(e["stream"], e["line"]);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {"err", "warn"}, {"out", "hello"}, {"out", "second"}}));
}

TEST(Launch, TokenOffTheCommandLineRunningKillAndStats) {
    Game g = installed_game("Long Play", {"started", std::nullopt, std::nullopt, std::nullopt, 0, 60000, 0});
    const auto session = pbtest::offline_session("tok-0123456789-SECRET");
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    std::string cmdline = started_game_cmdline(g);
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(session.access_token), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find("@/dev/stdin"), std::string::npos) << cmdline;
    // The arguments still reached the game in full.
    auto args = pbtest::fake_game_args(g.game_dir);
    EXPECT_NE(std::find(args.begin(), args.end(), session.access_token), args.end());

    EXPECT_EQ(call("running_instances", Json::object())["ok"], Json::array({g.instance.id}));
    auto stats = call("game_stats", Json::object())["ok"];
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]["instance"], g.instance.id);
    EXPECT_GT(stats[0]["memoryMb"].get<uint64_t>(), 0u);
    EXPECT_TRUE(stats[0]["cpu"].is_number());
    auto again = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps_for(g, session));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "This instance is already running");

    EXPECT_EQ(call("kill_instance", Json::object({{"id", "nobody"}}))["err"], "not running");
    EXPECT_EQ(call("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));
    EXPECT_EQ(recorder().of("pb:game-exit", g.instance.id).size(), 1u);
    EXPECT_EQ(recorder().of("pb:game-exit", g.instance.id)[0]["code"], 128 + 9);
    EXPECT_EQ(call("running_instances", Json::object())["ok"], Json::array());
    EXPECT_EQ(call("game_stats", Json::object())["ok"], Json::array());
}

// Java 8 has no argument files: there the launch helper reads the main class
// and the game's arguments from standard input, so no command line of the
// game's process carries the token either.
TEST(Launch, UnderJava8TheTokenIsOnNoCommandLine) {
    Game g = installed_game("Old Java", {"started", std::nullopt, std::nullopt, std::nullopt, 0, 60000, 0});
    // A Java 8 stand-in: the machine's Java behind a runtime folder that says 1.8.
    pbtest::TempDir jre;
    pbtest::write_file(jre / "release", "JAVA_VERSION=\"1.8.0_402\"\n");
    pbtest::write_file(jre / "bin/java", "#!/bin/sh\nexec '" + pbtest::system_java().string() + "' \"$@\"\n");
    ::chmod((jre / "bin/java").c_str(), 0755);
    g.prepared.java = jre / "bin/java";
    const auto session = ltoken();
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps_for(g, session));
    ASSERT_TRUE(st) << st.error().to_string();
    std::string cmdline = started_game_cmdline(g);
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find(session.access_token), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(" pebblehorn.Launch"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("@/dev/stdin"), std::string::npos) << cmdline;
    // The game was started as its own main class with exactly its arguments.
    auto want = launch::build_args(g.instance, session, g.prepared, Settings{}, std::nullopt);
    ASSERT_TRUE(want);
    const auto main_class = want->args.begin() + static_cast<long>(want->main_class_at);
    EXPECT_EQ(pbtest::fake_game_main_class(g.game_dir), *main_class);
    EXPECT_EQ(pbtest::fake_game_args(g.game_dir), std::vector<std::string>(main_class + 1, want->args.end()));
    EXPECT_EQ(call("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));
}

TEST(Launch, LogLineTableWithAScriptAsJava) {
    Game g = launched_script_game("Script",
                                  "printf 'crlf\\r\\ncr cr\\r\\r\\n\\nbad \\377 byte\\ntoken tok-0123456789-SECRET\\n'\n"
                                  "printf 'to stderr\\n' >&2\n"
                                  "printf 'no final line feed'\n"
                                  "exit 5\n");
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));
    for (int i = 0; i < 200 && recorder().of("pb:game-log", g.instance.id).size() < 7; ++i)
        std::this_thread::sleep_for(20ms);
    std::vector<std::string> out, err;
    for (auto& e : recorder().of("pb:game-log", g.instance.id)) (e["stream"] == "out" ? out : err).push_back(e["line"]);
    EXPECT_EQ(out, (std::vector<std::string>{"crlf", "cr cr\r", "", "bad \xEF\xBF\xBD byte",
                                             "token <access token hidden>", "no final line feed"}));
    EXPECT_EQ(err, std::vector<std::string>{"to stderr"});
    auto exits = recorder().of("pb:game-exit", g.instance.id);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["code"], 5);
}

// A deletion that comes while the launch writes into the instance's folder
// waits for it, then finds the game running and is refused: the game keeps its
// folder.
TEST(Launch, DeletionDuringTheLaunchWaitsAndIsRefused) {
    pbtest::FakeGameScript script{.out = "started", .wait_for = "end-now"};
    Game g = installed_game("Deleted While Starting", script);
    std::future<Result<Json>> deletion;
    auto steps = with_step_before(steps_for(g, ltoken()), "resource packs and options",
                                  {"delete meanwhile", [&](launch::RunContext&) -> Status {
                                       deletion = std::async(std::launch::async,
                                                             [id = g.instance.id] { return instances::delete_instance(id); });
                                       // Held up by the launch, however long it takes.
                                       EXPECT_EQ(deletion.wait_for(300ms), std::future_status::timeout);
                                       return {};
                                   }});
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_TRUE(st) << st.error().to_string();
    auto deleted = deletion.get();
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "Close the game before deleting this instance");
    EXPECT_TRUE(stdfs::exists(pbtest::home() / "instances" / g.instance.id / "instance.json"));
    EXPECT_TRUE(launch::running_contains(g.instance.id));
    pbtest::release_fake_game(g.game_dir, script);
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));
    EXPECT_EQ(recorder().of("pb:game-exit", g.instance.id)[0]["code"], 0);
}

// An instance deleted before the launch writes into its folder fails the
// launch with the store's text; no folder is made again and nothing starts.
TEST(Launch, AnInstanceDeletedBeforeItsFolderIsWrittenFailsTheLaunch) {
    Game g = installed_game("Deleted Before Starting", {.out = "must not start"});
    auto steps = with_step_before(steps_for(g, ltoken()), "lock the instance",
                                  {"delete first", [&](launch::RunContext&) -> Status {
                                       auto deleted = instances::delete_instance(g.instance.id);
                                       EXPECT_TRUE(deleted) << deleted.error().to_string();
                                       return {};
                                   }});
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string().rfind("instance " + g.instance.id + " not found", 0), 0u) << st.error().to_string();
    EXPECT_FALSE(stdfs::exists(pbtest::home() / "instances" / g.instance.id));
    EXPECT_FALSE(launch::running_contains(g.instance.id));
    EXPECT_TRUE(recorder().of("pb:game-log", g.instance.id).empty());
}

// The exit event follows the game's last output: the waiter lets the pumps
// reach the end of their pipes, but not for ever (a program the game started
// may hold them open after the game ended).
TEST(Launch, TheExitEventWaitsForTheOutputWithinALimit) {
    auto& rec = recorder();
    struct Case {
        std::string id;
        std::string script;
        std::chrono::milliseconds limit; // of the output wait
        std::vector<std::string> seen;   // the lines, then "exit"
    };
    const Case cases[] = {
        // A helper writes after the game ended, then closes the pipes.
        {"drained", "(sleep 0.5; echo late) & echo first", 60s, {"first", "late", "exit"}},
        // A helper keeps the pipes open: the exit event comes after the limit.
        {"held-open", "sleep 60 & echo first", 1s, {"first", "exit"}},
    };
    for (const auto& c : cases) {
        platform::SpawnOptions o;
        o.args = {"-c", c.script};
        auto spawned = platform::spawn("/bin/sh", o);
        ASSERT_TRUE(spawned) << spawned.error().to_string();
        auto game = std::make_shared<launch::GameProcess>(std::move(*spawned));
        const int pid = game->pid();
        std::promise<void> settled;
        settled.set_value();
        game->follow({c.id, "", std::chrono::steady_clock::now(), settled.get_future().share(), c.limit});
        ASSERT_TRUE(rec.wait_exit(c.id)) << c.id;
        {
            std::lock_guard g(rec.m);
            std::vector<std::string> seen;
            for (auto& [n, p] : rec.events)
                if (p.value("instance", "") == c.id) seen.push_back(n == "pb:game-exit" ? "exit" : p["line"].get<std::string>());
            EXPECT_EQ(seen, c.seen) << c.id;
        }
        EXPECT_EQ(rec.of("pb:game-exit", c.id)[0]["code"], 0) << c.id;
        ::kill(-pid, SIGKILL); // the helper left behind (its group outlives the game)
    }
}

// Stopping a game ends every program it started in its process group: none is
// left, and the output pipes they held close, so the exit event comes at once
// rather than after the output wait.
TEST(Launch, KillEndsTheGamesWholeProcessGroup) {
    Game g = launched_script_game("Forks A Helper", "sleep 600 &\n"
                                                    "echo started\n"
                                                    "wait\n");
    for (int i = 0; i < 600 && recorder().of("pb:game-log", g.instance.id).empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(recorder().of("pb:game-log", g.instance.id).empty());
    auto game = launch::running_child(g.instance.id);
    ASSERT_TRUE(game);
    const int group = game->pid();
    ASSERT_EQ(live_processes_of_group(group).size(), 2u); // the game and its helper

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call("kill_instance", Json::object({{"id", g.instance.id}})), Json::object({{"ok", nullptr}}));
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));
    // The output wait after a game has ended is 5 s; nothing held it up here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
    EXPECT_EQ(recorder().of("pb:game-exit", g.instance.id)[0]["code"], 128 + 9);
    EXPECT_TRUE(live_processes_of_group(group).empty());
    EXPECT_FALSE(launch::running_contains(g.instance.id));
}

// Once the game runs, the launch has succeeded: a later step that fails is
// logged, the steps after it still run, and the command answers success.
TEST(Launch, AFailureAfterTheStartDoesNotFailTheLaunch) {
    Game g = installed_game("Fails After Start", {.out = "started"});
    auto steps = with_step_before(steps_for(g, ltoken()), "record last played",
                                  {"fail after the start", [](launch::RunContext&) -> Status {
                                       return Error("saving something failed");
                                   }});
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps);
    ASSERT_TRUE(st) << st.error().to_string();
    auto saved = instances::load(g.instance.id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->lastPlayed.has_value()); // the step after the failure ran
    ASSERT_TRUE(recorder().wait_exit(g.instance.id));
    EXPECT_EQ(recorder().of("pb:game-exit", g.instance.id).size(), 1u);
}
