// launch_instance through pebblehorn-cmd.exe under Wine, as the play button
// calls it: a fresh vanilla (modern and legacy, with its natives) and Fabric
// instance is installed from the loopback fakes (the windows-x64 Java runtime,
// whose java.exe is the fake Java program), started with an offline account, followed while it runs, ended by
// itself and then stopped by kill_instance with a program of its own still
// running, which the stop must end too.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/windows/test_support.hpp"

#include <shellapi.h>

#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"
#include "support/programs/windows_text.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct LoaderCase {
    std::string name, game, loader;
    std::string version_id;    // what the install stores
    std::string install_stage; // the loader's own stage
    std::string runtime;       // the Java runtime component fetched
    std::string main_class;
    std::optional<std::pair<std::string, std::string>> jvm_property; // set on its command line
};

std::string case_name(const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.name; }
void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }

const LoaderCase kCases[] = {
    {"vanilla", "1.21.1", "vanilla", "1.21.1", "Reading version metadata", "java-runtime-delta",
     "net.minecraft.client.main.Main", {{"minecraft.launcher.brand", "Pebblehorn"}}},
    // Java 8 and natives: the arguments are its command line too, no helper.
    {"legacy", "1.8.9", "vanilla", "1.8.9", "Reading version metadata", "jre-legacy", "net.minecraft.client.main.Main",
     std::nullopt},
    {"fabric", "1.21.1", "fabric", "fabric-loader-0.16.9-1.21.1", "Installing fabric loader 0.16.9",
     "java-runtime-delta", "net.fabricmc.loader.impl.launch.knot.KnotClient",
     {{"FabricMcEmu", " net.minecraft.client.main.Main "}}},
};

// One spelling of a path, whichever separators the text used.
std::string norm(const fs::path& p) { return p.lexically_normal().make_preferred().string(); }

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

// The command line split as the started program splits it.
std::vector<std::string> command_line_args(const std::string& line) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(pbtest::wide(line).c_str(), &argc);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(pbtest::utf8(argv[i]));
    LocalFree(argv);
    return out;
}

// The graphics preference stored in the registry for an executable, found
// by its path in any spelling, and removed ("" when there is none).
std::wstring take_gpu_preference_of(const fs::path& exe) {
    const wchar_t* key = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k) != ERROR_SUCCESS) return L"";
    std::wstring found;
    for (DWORD i = 0;; ++i) {
        wchar_t name[1024], data[256];
        DWORD name_len = 1024, data_size = sizeof data, type = 0;
        LSTATUS rc = RegEnumValueW(k, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS && type == REG_SZ && norm(fs::path(name)) == norm(exe)) {
            found = data;
            RegDeleteValueW(k, name);
            break;
        }
    }
    RegCloseKey(k);
    return found;
}

class WindowsPipelineLaunch : public ::testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override {
        game.add_version({.id = "1.21.1"});
        game.add_version({.id = "1.8.9", .legacy = true});
        game.add_runtime("java-runtime-delta");
        game.add_runtime("jre-legacy");
        game.add_fabric_loaders("1.21.1", {"0.16.9"});
    }

    pbtest::HttpsServer server;
    pbtest::FakeGameServices game{server};
    pbtest::TempDir home;
};

} // namespace

using pbtest::nth_event;
using pbtest::stages_of;

TEST_P(WindowsPipelineLaunch, InstallsStartsFollowsAndStopsTheWholeGame) {
    const LoaderCase& c = GetParam();
    pbtest::RunnerSession s({home.path(), server.runner_args(), {}});
    auto accounts = s.call(1, "add_offline_account", {{"username", "Steve"}});
    ASSERT_TRUE(accounts.contains("ok")) << accounts.dump() << s.finish().stderr_text;
    const std::string account = accounts["ok"]["accounts"][0]["id"];
    auto created = s.call(2, "create_instance", {{"name", "Play " + c.name}, {"gameVersion", c.game}, {"loader", c.loader}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"]["id"];
    const fs::path inst_dir = home.path() / "instances" / id;
    const fs::path game_dir = inst_dir / ".minecraft";
    const fs::path meta = home.path() / "meta";
    const pbtest::FakeGameScript script{.out = "hello from the game\nsecond line", .err = "a warning", .exit = 7,
                                        .wait_for = "end-now"};
    pbtest::script_fake_game(game_dir, script);

    // First run: installs everything (the Windows runtime included), then runs
    // until the test lets it end.
    auto launched = s.call(3, "launch_instance", {{"id", id}, {"accountId", account}, {"server", nullptr}});
    ASSERT_EQ(launched, Json({{"id", 3}, {"ok", nullptr}})) << s.finish().stderr_text;
    const auto started = std::chrono::steady_clock::now();
    auto stages = stages_of(s.events("pb:progress"), "launch-" + id);
    ASSERT_GE(stages.size(), 4u);
    EXPECT_EQ(stages[1], "Signing in");
    EXPECT_NE(std::find(stages.begin(), stages.end(), c.install_stage), stages.end()) << c.install_stage;
    EXPECT_NE(std::find(stages.begin(), stages.end(), "Fetching Java runtime (" + c.runtime + ")"), stages.end());
    EXPECT_EQ(stages.back(), "Starting Minecraft");
    const fs::path runtime = meta / "runtimes" / c.runtime;
    EXPECT_EQ(pbtest::read_file(runtime / ".pebblehorn-complete"), "ok");
    EXPECT_EQ(pbtest::read_file(runtime / "bin" / "javaw.exe"), pbtest::read_file(pbtest::fake_java_exe()));
    // The dedicated graphics card is asked for in the registry (no DRI_PRIME
    // here), for the runtime's java.exe and the javaw.exe beside it.
    EXPECT_EQ(take_gpu_preference_of(runtime / "bin" / "java.exe"), L"GpuPreference=2;");
    EXPECT_EQ(take_gpu_preference_of(runtime / "bin" / "javaw.exe"), L"GpuPreference=2;");

    auto line = s.wait_for(nth_event("pb:game-log", 1, "second line"));
    ASSERT_TRUE(line) << s.finish().stderr_text;
    EXPECT_EQ((*line)["payload"], Json({{"instance", id}, {"line", "second line"}, {"stream", "out"}}));
    EXPECT_EQ(s.call(4, "running_instances")["ok"], Json::array({id}));
    auto stats = s.call(5, "game_stats")["ok"];
    ASSERT_EQ(stats.size(), 1u) << stats.dump();
    EXPECT_EQ(stats[0]["instance"], id);

    // The runtime's java.exe got the whole command line, arguments and all
    // (no argument file: Windows shows a command line only to its user).
    auto argv = command_line_args(pbtest::fake_java_command_line(game_dir));
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(norm(argv[0]), norm(runtime / "bin" / "java.exe"));
    for (const auto& a : argv) EXPECT_NE(a.substr(0, 1), "@") << a;
    EXPECT_EQ(pbtest::fake_game_main_class(game_dir), c.main_class);
    auto args = pbtest::fake_game_args(game_dir);
    auto has_pair = [&](const std::string& key, const std::string& value) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == key && args[i + 1] == value) return true;
        return false;
    };
    auto value_of = [&](const std::string& key) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == key) return args[i + 1];
        return std::string();
    };
    EXPECT_TRUE(has_pair("--username", "Steve"));
    EXPECT_TRUE(has_pair("--version", c.version_id));
    EXPECT_TRUE(has_pair("--accessToken", "0"));
    EXPECT_EQ(norm(value_of("--gameDir")), norm(game_dir));
    // Legacy assets are copied into the game folder.
    EXPECT_EQ(norm(value_of("--assetsDir")), norm(c.game == "1.8.9" ? game_dir / "resources" : meta / "assets"));
    // The classpath, split by ";": the libraries, the loader's, the client jar last.
    auto classpath = split(pbtest::fake_game_property(game_dir, "java.class.path").value_or(""), ';');
    std::set<std::string> on_classpath;
    for (const auto& p : classpath) on_classpath.insert(norm(p));
    EXPECT_EQ(norm(classpath.back()), norm(meta / "versions" / c.version_id / (c.version_id + ".jar")));
    for (const auto& [lib, data] : game.library_files())
        if ((c.loader == "fabric" || lib.find("fabric") == std::string::npos) && lib.find("natives") == std::string::npos) {
            EXPECT_TRUE(on_classpath.count(norm(meta / "libraries" / lib))) << lib;
        }
    // The natives folder, where the legacy game's natives were unpacked.
    EXPECT_EQ(norm(pbtest::fake_game_property(game_dir, "java.library.path").value_or("")), norm(inst_dir / "natives"));
    if (c.game == "1.8.9") {
        EXPECT_EQ(pbtest::read_file(inst_dir / "natives" / "fake64.dll"), "native code of 1.8.9");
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
    auto stored = Json::parse(pbtest::read_file(inst_dir / "instance.json"));
    EXPECT_EQ(stored["playTimeSecs"], seconds);
    EXPECT_TRUE(stored["lastPlayed"].is_number());
    EXPECT_EQ(stored["versionId"], c.version_id);
    EXPECT_EQ(s.call(6, "running_instances")["ok"], Json::array());

    // Second run: already installed; the game starts a program of its own that
    // holds its output, and kill_instance ends both.
    fs::remove(game_dir / "end-now");
    const pbtest::FakeGameScript held{.out = "hello from the game\nsecond line", .err = "a warning",
                                      .wait_for = "end-now", .child_pid_file = "child.pid"};
    pbtest::script_fake_game(game_dir, held);
    fs::remove(game_dir / "child.pid");
    ASSERT_EQ(s.call(7, "launch_instance", {{"id", id}, {"accountId", account}}), Json({{"id", 7}, {"ok", nullptr}}));
    ASSERT_TRUE(s.wait_for(nth_event("pb:game-log", 2, "a warning")));
    int child = 0;
    ASSERT_TRUE(pb::test_win::eventually([&] { return (child = pbtest::fake_game_child_pid(game_dir, held)) > 0; }));
    const auto game_pid = static_cast<DWORD>(pbtest::fake_game_pid(game_dir));
    EXPECT_TRUE(pb::test_win::process_alive(static_cast<DWORD>(child)));
    EXPECT_EQ(s.call(8, "kill_instance", {{"id", id}}), Json({{"id", 8}, {"ok", nullptr}}));
    auto killed = s.wait_for(nth_event("pb:game-exit", 2));
    ASSERT_TRUE(killed) << s.finish().stderr_text;
    EXPECT_FALSE(pb::test_win::process_alive(game_pid));
    EXPECT_TRUE(pb::test_win::eventually([&] { return !pb::test_win::process_alive(static_cast<DWORD>(child)); }));
    EXPECT_EQ(s.call(9, "running_instances")["ok"], Json::array());

    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    // The stop ended the program that held the output too: the exit event did
    // not have to give up waiting for the game's last lines.
    EXPECT_EQ(r.stderr_text.find("still open after the game ended"), std::string::npos) << r.stderr_text;
    auto exits = r.events("pb:game-exit");
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(exits[1]["instance"], id);
    EXPECT_EQ(exits[1]["code"], 1); // a process the system ended
    std::multiset<std::pair<std::string, std::string>> lines;
    for (const auto& e : r.events("pb:game-log")) {
        EXPECT_EQ(e["instance"], id);
        lines.emplace(e["stream"], e["line"]);
    }
    EXPECT_EQ(lines, (std::multiset<std::pair<std::string, std::string>>{
                         {"out", "hello from the game"}, {"out", "second line"}, {"err", "a warning"},
                         {"out", "hello from the game"}, {"out", "second line"}, {"err", "a warning"}}));
}

INSTANTIATE_TEST_SUITE_P(VanillaLegacyAndFabric, WindowsPipelineLaunch, ::testing::ValuesIn(kCases), case_name);
