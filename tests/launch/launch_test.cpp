#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "app/dispatcher.hpp"
#include "core/events.hpp"
#include "instances/commands.hpp"
#include "launch/game_log.hpp"
#include "launch/launch.hpp"
#include "launch/running.hpp"
#include "support/game_layout.hpp"
#include "support/fake_game.hpp"
#include "support/testing.hpp"

using namespace pb;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    fs::path game_dir;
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
    Game g = installed_game("Script", {});
    auto script = pbtest::home() / "game.sh";
    pbtest::write_file(script,
                       "#!/bin/sh\n"
                       "[ \"$1\" = -version ] && exit 1\n"
                       "printf 'crlf\\r\\ncr cr\\r\\r\\n\\nbad \\377 byte\\ntoken tok-0123456789-SECRET\\n'\n"
                       "printf 'to stderr\\n' >&2\n"
                       "printf 'no final line feed'\n"
                       "exit 5\n");
    ::chmod(script.c_str(), 0755);
    g.prepared.java = script;
    auto st = launch::run_steps({g.instance.id, g.account, std::nullopt}, steps_for(g, ltoken()));
    ASSERT_TRUE(st) << st.error().to_string();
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
    EXPECT_TRUE(fs::exists(pbtest::home() / "instances" / g.instance.id / "instance.json"));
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
    EXPECT_FALSE(fs::exists(pbtest::home() / "instances" / g.instance.id));
    EXPECT_FALSE(launch::running_contains(g.instance.id));
    EXPECT_TRUE(recorder().of("pb:game-log", g.instance.id).empty());
}

// The exit event follows the game's last output: the waiter lets the pumps
// reach the end of their pipes, but not for ever (a program the game started
// may hold them open after the game ended).
TEST(Launch, TheExitEventWaitsForTheOutputWithinALimit) {
    auto& rec = recorder();
    for (bool pumps_finish : {true, false}) {
        const std::string id = pumps_finish ? "drained" : "held-open";
        platform::SpawnOptions o;
        o.out = platform::Stream::Null;
        o.err = platform::Stream::Null;
        auto spawned = platform::spawn("/bin/true", o);
        ASSERT_TRUE(spawned) << spawned.error().to_string();
        auto child = std::make_shared<platform::Child>(std::move(*spawned));
        auto drain = std::make_shared<launch::LogDrain>(1, 2s);
        std::promise<void> settled;
        settled.set_value();
        std::thread waiter([&] {
            launch::wait_for_exit(child, id, std::chrono::steady_clock::now(), settled.get_future().share(), nullptr,
                                  drain);
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(rec.of("pb:game-exit", id).empty()) << id << ": the exit event came before the output ended";
        if (pumps_finish) drain->pump_done();
        waiter.join();
        auto exits = rec.of("pb:game-exit", id);
        ASSERT_EQ(exits.size(), 1u) << id;
        EXPECT_EQ(exits[0]["code"], 0) << id;
    }
}
