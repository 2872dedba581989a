/*
 * Shared steps of a parameterized end-to-end launch test, with one LoaderCase per loader.
 * serve_launch_fakes gives the fake services the versions, runtimes and loaders the cases need.
 * start_first_run drives the runner to add an account, create an instance, script the fake game
 * and launch it, filling a FirstRun. expect_the_loaders_command_line checks what the fake game
 * recorded about its JVM and arguments. end_first_run releases the game and checks the exit and
 * the play time. These calls must come in that order, since each later step reads the FirstRun and
 * the running game left by the one before.
 */
#include "support/pipeline_launch.hpp"

#include <set>
#include <thread>

#include "core/fs.hpp"
#include "platform/os_constants.hpp"
#include "support/testing.hpp"

namespace pbtest {

using pb::Json;
using namespace std::chrono_literals;

namespace {

// The library the loader adds to the classpath (path under libraries/), or "".
std::string loader_library(const LoaderCase& c) {
    // The loader versions match the ones served in serve_launch_fakes; any other loader is taken
    // as an installer, whose library is keyed by the case's version id.
    if (c.loader == "fabric") return FakeGameServices::loader_library_path("fabric", "0.16.9");
    if (c.loader == "quilt") return FakeGameServices::loader_library_path("quilt", "0.27.1");
    if (c.loader == "vanilla") return "";
    return FakeGameServices::installer_library_path(c.version_id);
}

// A path as compared here: its text as it stands on Linux; on Windows one
// spelling, whichever separators the text used.
std::string path_text(const fs::path& p) {
#ifdef _WIN32
    // Normalizing and using preferred separators makes "C:/a/b" and "C:\a\b" compare equal.
    return pb::fs::path_to_utf8(p.lexically_normal().make_preferred());
#else
    return pb::fs::path_to_utf8(p);
#endif
}
std::string path_text(const std::string& utf8) { return path_text(pb::fs::path_from_utf8(utf8)); }

std::vector<std::string> classpath_of(const fs::path& game_dir) {
    // A missing property gives empty text, which the loop below turns into a single empty entry.
    const std::string text = fake_game_property(game_dir, "java.class.path").value_or("");
    const char sep = pb::platform::host_os().classpath_sep[0];
    std::vector<std::string> out;
    size_t start = 0;
    // `i` runs up to size() inclusive so the last segment is pushed too: "a:b" with ':' gives "a"
    // and "b", and "a::b" gives an empty entry in the middle.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == sep) {
            out.push_back(path_text(text.substr(start, i - start)));
            start = i + 1;
        }
    return out;
}

} // namespace

std::string loader_case_name(const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.name; }
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

void serve_launch_fakes(FakeGameServices& game) {
#ifdef _WIN32
    // On Windows no client jar is served, because the fake Java program plays the game.
    const std::optional<std::string> client; // the fake Java program plays the game
#else
    const std::optional<std::string> client = read_file(fake_game_jar());
#endif
    game.add_version({.id = "1.21.1", .client_jar = client});
    game.add_version({.id = "1.8.9", .legacy = true, .client_jar = client});
    game.add_runtime("java-runtime-delta");
    game.add_runtime("jre-legacy");
    game.add_fabric_loaders("1.21.1", {"0.16.9"});
    game.add_quilt_loaders("1.21.1", {"0.27.1"});
    // Forge and NeoForge are served only when kInstallerJava is set, since their installers are
    // run as Java programs.
    if (!kInstallerJava) return;
    game.set_maven_versions("forge", {"1.21.1-52.0.1"});
    game.set_maven_versions("neoforge", {"21.1.77"});
    game.add_installer("forge", "1.21.1-52.0.1", "1.21.1", {.version_id = "1.21.1-forge-52.0.1"});
    game.add_installer("neoforge", "21.1.77", "1.21.1", {.version_id = "neoforge-21.1.77"});
}

void start_first_run(RunnerSession& s, const fs::path& home, const LoaderCase& c, FirstRun& run) {
    auto accounts = s.call(1, "add_offline_account", {{"username", "Steve"}});
    ASSERT_TRUE(accounts.contains("ok")) << accounts.dump() << s.finish().stderr_text;
    // The account id is taken from the first account in the answer's list.
    run.account = accounts["ok"]["accounts"][0]["id"];
    auto created = s.call(2, "create_instance", {{"name", "Play " + c.name}, {"gameVersion", c.game}, {"loader", c.loader}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    run.id = created["ok"]["id"];
    run.inst_dir = home / "instances" / run.id;
    run.game_dir = run.inst_dir / ".minecraft";
    run.meta = home / "meta";
    // Exit code 7 is the code end_first_run expects; the game keeps running until the test
    // releases it.
    run.script = {.out = "hello from the game\nsecond line", .err = "a warning", .exit = 7, .wait_for = "end-now"};
    script_fake_game(run.game_dir, run.script);

    // Installs everything, then runs until the test lets it end.
    auto launched = s.call(3, "launch_instance", {{"id", run.id}, {"accountId", run.account}, {"server", nullptr}});
    // The launch answers at once with ok null while the game keeps running.
    ASSERT_EQ(launched, Json({{"id", 3}, {"ok", nullptr}})) << s.finish().stderr_text;
    run.started = std::chrono::steady_clock::now();
    // At least four stages are needed: Starting and Signing in first, the case's install and
    // runtime stages somewhere in between, and Starting Minecraft last.
    auto stages = stages_of(s.events("pb:progress"), "launch-" + run.id);
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages[0], "Starting");
    EXPECT_EQ(stages[1], "Signing in");
    EXPECT_NE(std::find(stages.begin(), stages.end(), c.install_stage), stages.end()) << c.install_stage;
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Fetching Java runtime (" + c.runtime + ")"), stages.end());
    EXPECT_EQ(stages.back(), "Starting Minecraft");
    Json last;
    // The last progress event of this launch must be marked finished and carry no error.
    for (const auto& e : s.events("pb:progress"))
        if (e["id"] == "launch-" + run.id) last = e;
    EXPECT_EQ(last["finished"], true);
    EXPECT_TRUE(last["error"].is_null());

    // Waiting for "second line" shows that the game is running and that its output is being
    // forwarded line by line.
    auto line = s.wait_for(nth_event("pb:game-log", 1, "second line"));
    ASSERT_TRUE(line) << s.finish().stderr_text;
    EXPECT_EQ((*line)["payload"], Json({{"instance", run.id}, {"line", "second line"}, {"stream", "out"}}));
    EXPECT_EQ(s.call(4, "running_instances")["ok"], Json::array({run.id}));
}

void expect_the_loaders_command_line(const LoaderCase& c, const FirstRun& run, const FakeGameServices& game) {
    EXPECT_EQ(fake_game_main_class(run.game_dir), c.main_class);
    auto args = fake_game_args(run.game_dir);
    auto value_of = [&](const std::string& key) -> std::optional<std::string> {
        // `i + 1 < size` means a key that comes last, with no value after it, gives nullopt.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == key) return args[i + 1];
        return std::nullopt;
    };
    EXPECT_EQ(value_of("--username"), "Steve");
    EXPECT_EQ(value_of("--version"), c.version_id);
    // An offline account is expected to pass "0" as its access token.
    EXPECT_EQ(value_of("--accessToken"), "0");
    EXPECT_EQ(path_text(value_of("--gameDir").value_or("")), path_text(run.game_dir));
    // Legacy assets are copied into the game folder.
    EXPECT_EQ(path_text(value_of("--assetsDir").value_or("")),
              path_text(c.game == "1.8.9" ? run.game_dir / "resources" : run.meta / "assets"));
    // loader_args holds a key and the value expected right after it.
    if (!c.loader_args.empty()) {
        EXPECT_EQ(value_of(c.loader_args[0]), c.loader_args[1]);
    }
    // The classpath, split by this system's separator.
    auto classpath = classpath_of(run.game_dir);
    ASSERT_FALSE(classpath.empty());
    const std::set<std::string> on_classpath(classpath.begin(), classpath.end());
    // The version's own jar must be the last classpath entry.
    EXPECT_EQ(classpath.back(), path_text(run.meta / "versions" / c.version_id / (c.version_id + ".jar")));
    // Every served library other than natives and loader libraries must be on the classpath; the
    // loader's library is checked separately because its path depends on the case.
    for (const auto& [lib, data] : game.library_files())
        if (lib.find("natives") == std::string::npos && lib.find("loader") == std::string::npos) {
            EXPECT_TRUE(on_classpath.count(path_text(run.meta / "libraries" / lib))) << lib;
        }
    if (auto lib = loader_library(c); !lib.empty()) {
        EXPECT_TRUE(on_classpath.count(path_text(run.meta / "libraries" / lib))) << lib;
    }
    EXPECT_EQ(path_text(fake_game_property(run.game_dir, "java.library.path").value_or("")),
              path_text(run.inst_dir / "natives"));
    if (c.game == "1.8.9") {
#ifdef _WIN32
        const fs::path native = run.inst_dir / "natives" / "fake64.dll";
#else
        const fs::path native = run.inst_dir / "natives" / "libfake64.so";
#endif
        // For 1.8.9 the native library must have been extracted into the instance's natives
        // folder, with its contents intact.
        EXPECT_EQ(read_file(native), "native code of 1.8.9");
    }
    if (c.jvm_property) {
        EXPECT_EQ(fake_game_property(run.game_dir, c.jvm_property->first), c.jvm_property->second);
    }
}

void end_first_run(RunnerSession& s, const LoaderCase& c, const FirstRun& run) {
    // A run of more than a second ends with its own code and adds its seconds.
    std::this_thread::sleep_until(run.started + 1100ms);
    release_fake_game(run.game_dir, run.script);
    auto exit = s.wait_for(nth_event("pb:game-exit", 1));
    ASSERT_TRUE(exit) << s.finish().stderr_text;
    EXPECT_EQ((*exit)["payload"]["instance"], run.id);
    EXPECT_EQ((*exit)["payload"]["code"], 7);
    const uint64_t seconds = (*exit)["payload"]["seconds"];
    EXPECT_GE(seconds, 1u);
    auto stored = Json::parse(read_file(run.inst_dir / "instance.json"));
    // On this first run the stored play time must equal the seconds reported at exit.
    EXPECT_EQ(stored["playTimeSecs"], seconds);
    EXPECT_TRUE(stored["lastPlayed"].is_number());
    EXPECT_EQ(stored["versionId"], c.version_id);
    // After the exit the instance no longer counts as running.
    EXPECT_EQ(s.call(6, "running_instances")["ok"], Json::array());
}

void expect_both_runs_lines(const RunResult& r, const std::string& id) {
    // A multiset is used because both runs send the same lines and the streams may interleave in
    // any order; each line must appear exactly twice.
    std::multiset<std::pair<std::string, std::string>> lines;
    for (const auto& e : r.events("pb:game-log")) {
        EXPECT_EQ(e["instance"], id);
        lines.emplace(e["stream"], e["line"]);
    }
    EXPECT_EQ(lines, (std::multiset<std::pair<std::string, std::string>>{
                         {"out", "hello from the game"}, {"out", "second line"}, {"err", "a warning"},
                         {"out", "hello from the game"}, {"out", "second line"}, {"err", "a warning"}}));
}

} // namespace pbtest
