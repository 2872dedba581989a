// launch_instance through pebblehorn-cmd.exe under Wine, as the play button
// calls it: a fresh vanilla (modern and legacy, with its natives) and Fabric
// instance is installed from the loopback fakes (the windows-x64 Java runtime,
// whose java.exe is the fake Java program), started with an offline account, followed while it runs, ended by
// itself and then stopped by kill_instance with a program of its own still
// running, which the stop must end too.
#include <gtest/gtest.h>

#include "platform/windows/test_support.hpp"

#include <shellapi.h>

#include <algorithm>

#include "support/fake_game.hpp"
#include "support/fake_game_services.hpp"
#include "support/https_server.hpp"
#include "support/pipeline_launch.hpp"
#include "support/programs/windows_text.hpp"
#include "core/fs.hpp"
#include "platform/code_page.hpp"
#include "platform/windows_rules.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
using pbtest::LoaderCase;
namespace fs = std::filesystem;

namespace {

const LoaderCase kCases[] = {
    {"vanilla", "1.21.1", "vanilla", "1.21.1", "Reading version metadata", "java-runtime-delta",
     "net.minecraft.client.main.Main", {}, {{"minecraft.launcher.brand", "Pebblehorn"}}},
    // Java 8 and natives: the arguments are its command line too, no helper.
    {"legacy", "1.8.9", "vanilla", "1.8.9", "Reading version metadata", "jre-legacy", "net.minecraft.client.main.Main",
     {}, std::nullopt},
    {"fabric", "1.21.1", "fabric", "fabric-loader-0.16.9-1.21.1", "Installing fabric loader 0.16.9",
     "java-runtime-delta", "net.fabricmc.loader.impl.launch.knot.KnotClient", {},
     {{"FabricMcEmu", " net.minecraft.client.main.Main "}}},
};

std::string fake_game_property_or_empty(const fs::path& game_dir, const std::string& key) {
    return pbtest::fake_game_property(game_dir, key).value_or("");
}

// One spelling of a path, whichever separators the text used.
std::string norm(const fs::path& p) { return p.lexically_normal().make_preferred().string(); }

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

using WindowsPipelineLaunch = pbtest::PipelineLaunchTest;

} // namespace

using pbtest::nth_event;

TEST_P(WindowsPipelineLaunch, InstallsStartsFollowsAndStopsTheWholeGame) {
    const LoaderCase& c = GetParam();
    pbtest::RunnerSession s({home.path(), server.runner_args(), {}});
    // The first run installs everything, the Windows runtime included.
    pbtest::FirstRun run;
    ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, home.path(), c, run));
    const std::string& id = run.id;
    const fs::path runtime = run.meta / "runtimes" / c.runtime;
    EXPECT_EQ(pbtest::read_file(runtime / ".pebblehorn-complete"), "ok");
    EXPECT_EQ(pbtest::read_file(runtime / "bin" / "javaw.exe"), pbtest::read_file(pbtest::fake_java_exe()));
    // The dedicated graphics card is asked for in the registry (no DRI_PRIME
    // here), for the runtime's java.exe and the javaw.exe beside it.
    EXPECT_EQ(take_gpu_preference_of(runtime / "bin" / "java.exe"), L"GpuPreference=2;");
    EXPECT_EQ(take_gpu_preference_of(runtime / "bin" / "javaw.exe"), L"GpuPreference=2;");
    auto stats = s.call(5, "game_stats")["ok"];
    ASSERT_EQ(stats.size(), 1u) << stats.dump();
    EXPECT_EQ(stats[0]["instance"], id);

    // The runtime's java.exe got the whole command line, arguments and all
    // (no argument file: Windows shows a command line only to its user).
    auto argv = command_line_args(pbtest::fake_java_command_line(run.game_dir));
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(norm(argv[0]), norm(runtime / "bin" / "java.exe"));
    for (const auto& a : argv) EXPECT_NE(a.substr(0, 1), "@") << a;
    pbtest::expect_the_loaders_command_line(c, run, game);
    ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));

    // Second run: already installed; the game starts a program of its own that
    // holds its output, and kill_instance ends both.
    const fs::path& game_dir = run.game_dir;
    fs::remove(game_dir / "end-now");
    const pbtest::FakeGameScript held{.out = "hello from the game\nsecond line", .err = "a warning",
                                      .wait_for = "end-now", .child_pid_file = "child.pid"};
    pbtest::script_fake_game(game_dir, held);
    fs::remove(game_dir / "child.pid");
    ASSERT_EQ(s.call(7, "launch_instance", {{"id", id}, {"accountId", run.account}}), Json({{"id", 7}, {"ok", nullptr}}));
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
    pbtest::expect_both_runs_lines(r, id);
}

INSTANTIATE_TEST_SUITE_P(VanillaLegacyAndFabric, WindowsPipelineLaunch, ::testing::ValuesIn(kCases), pbtest::loader_case_name);

// A data root of more than 900 characters, given relative to the folder the
// launcher starts in, for versions with many libraries: the command line with
// the whole class path would be longer than Windows allows. Java 17 reads the
// JVM options from an argument file the launcher removes once the game runs;
// the game gets its whole class path, every path absolute. The program and its
// working folder, past MAX_PATH, are started by their short names.
class LongRootLaunch : public ::testing::TestWithParam<LoaderCase> {
protected:
    // Only the case's version: the extra libraries of two versions would
    // share their paths.
    void SetUp() override {
        game.add_version({.id = GetParam().game, .legacy = GetParam().game == "1.8.9", .extra_libraries = 36});
        game.add_runtime(GetParam().runtime);
    }

    pbtest::HttpsServer server;
    pbtest::FakeGameServices game{server};
    pbtest::TempDir home;
};

TEST_P(LongRootLaunch, StartsWithTheWholeClassPath) {
    const LoaderCase& c = GetParam();
    const fs::path work = home / "work";
    fs::create_directories(work);
    std::string rel = "rel";
    for (int i = 0; i < 15; ++i) rel += "\\" + std::string(60, static_cast<char>('a' + i));
    const fs::path root = work / pb::fs::path_from_utf8(rel);
    ASSERT_GT(pb::fs::path_to_utf8(root).size(), 900u);
    pbtest::RunnerSession s({pb::fs::path_from_utf8(rel), server.runner_args(), {}, {}, work});
    pbtest::FirstRun run;
    ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, root, c, run));
    pbtest::expect_the_loaders_command_line(c, run, game);

    const auto line = pbtest::fake_java_command_line(run.game_dir);
    ASSERT_FALSE(line.empty());
    EXPECT_LE(pbtest::wide(line).size(), 32766u);
    EXPECT_EQ(line.find("extra12-1.0.jar"), std::string::npos); // the class path is not on it
    auto argv = command_line_args(line);
    const bool modern = c.runtime == "java-runtime-delta";
    EXPECT_EQ(std::count_if(argv.begin(), argv.end(), [](const std::string& a) { return a.substr(0, 1) == "@"; }),
              modern ? 1 : 0);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "pebblehorn.Launch"), modern ? 0 : 1);
    // Java has read the argument file: nothing of it is left once the game runs.
    auto left = pb::fs::list_dir(root / "cache" / "launch");
    for (const auto& e : left ? *left : std::vector<pb::fs::DirEntry>{})
        EXPECT_EQ(e.name.find(".args"), std::string::npos) << e.name;
    ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));
    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
}

namespace {

// The identity of an existing file or folder named in any spelling (short
// names among them): its volume's serial number and its file index; "" when
// it cannot be opened.
std::string identity(const std::string& text) {
    const std::wstring full = pb::fs::system_form(pb::fs::path_from_utf8(text)).native();
    HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return "";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

// Under a root the code page cannot write: every path the game got names its
// file (the class path, with the client jar last; the natives; the game
// folder), and the game runs in its instance's game folder, which it is
// given by a name the code page can write, as a program reading its working
// folder in the code page (a native library of the game) reads it.
void expect_the_paths_name_the_games_files(const LoaderCase& c, const pbtest::FirstRun& run) {
    EXPECT_EQ(pbtest::fake_game_main_class(run.game_dir), c.main_class);
    const auto class_path = fake_game_property_or_empty(run.game_dir, "java.class.path");
    const auto entries = pb::platform::split_search_path(class_path);
    ASSERT_GT(entries.size(), 36u) << class_path;
    for (const auto& e : entries) EXPECT_NE(identity(e), "") << e;
    EXPECT_EQ(identity(entries.back()),
              identity(pb::fs::path_to_utf8(run.meta / "versions" / c.version_id / (c.version_id + ".jar"))));
    EXPECT_EQ(identity(fake_game_property_or_empty(run.game_dir, "java.library.path")),
              identity(pb::fs::path_to_utf8(run.inst_dir / "natives")));
    const auto game_args = pbtest::fake_game_args(run.game_dir);
    const auto game_dir = std::find(game_args.begin(), game_args.end(), "--gameDir");
    ASSERT_TRUE(game_dir != game_args.end() && game_dir + 1 != game_args.end());
    EXPECT_EQ(identity(*(game_dir + 1)), identity(pb::fs::path_to_utf8(run.game_dir)));
    const auto user_dir = fake_game_property_or_empty(run.game_dir, "user.dir");
    EXPECT_EQ(identity(user_dir), identity(pb::fs::path_to_utf8(run.game_dir))) << user_dir;
    EXPECT_TRUE(pb::platform::to_system_code_page(user_dir, "the working folder")) << user_dir;
}

} // namespace

// A data root whose letters the system's code page cannot write (Japanese
// letters and an emoji; the code page here is a Western one): a short one,
// and one so long that its command line would not fit without short names.
// Java's launcher reads its command line and argument files, and finds its
// own files, in that code page: the program and every argument it gets can be
// written there, the game is started, and every path it gets names its file.
TEST_P(LongRootLaunch, StartsUnderARootTheCodePageCannotWrite) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this test needs a code page without Japanese letters";
    const LoaderCase& c = GetParam();
    const fs::path odd = home.path() / pb::fs::path_from_utf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82");
    fs::path long_root = odd / "long";
    for (int i = 0; i < 15; ++i) long_root /= std::string(60, static_cast<char>('a' + i));
    ASSERT_GT(pb::fs::path_to_utf8(long_root).size(), 900u);
    for (const fs::path& root : {odd / "short", long_root}) {
        SCOPED_TRACE(pb::fs::path_to_utf8(root).size());
        pbtest::RunnerSession s({root, server.runner_args(), {}, {}});
        pbtest::FirstRun run;
        ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, root, c, run));
        for (const auto& a : command_line_args(pbtest::fake_java_command_line(run.game_dir)))
            EXPECT_TRUE(pb::platform::to_system_code_page(a, "an argument")) << a;
        expect_the_paths_name_the_games_files(c, run);
        ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));
        auto r = s.finish();
        EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    }
}

// The fakes of LongRootLaunch's version without its many libraries.
class CodePageLaunch : public LongRootLaunch {
protected:
    void SetUp() override {
        game.add_version({.id = GetParam().game, .legacy = GetParam().game == "1.8.9"});
        game.add_runtime(GetParam().runtime);
    }
};

// Under a data root that the code page cannot write, a player's JVM option
// long enough to leave the command line past Windows' limit sends the JVM
// options into an argument file in the launch's own folder: Java is given
// that file by its short names, reads it (the fake Java reads the name in the
// code page, as Java does) and the game runs with the option. A player's JVM
// option naming a path that has no short name (here a file that does not
// exist; on Windows also a drive that keeps no short names) refuses the
// launch, naming the path, before anything starts.
TEST_P(CodePageLaunch, TheLaunchsOwnFilesAndThePlayersPathsReachJavaInTheCodePage) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this test needs a code page without Japanese letters";
    const LoaderCase& c = GetParam();
    const fs::path odd = home.path() / pb::fs::path_from_utf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82");
    const fs::path root = odd / "args";
    pbtest::RunnerSession s({root, server.runner_args(), {}, {}});
    auto set_jvm_args = [&](int id, const std::string& text) {
        auto settings = s.call(id, "get_settings")["ok"];
        settings["defaultJvmArgs"] = text;
        auto saved = s.call(id + 1, "save_settings", {{"s", settings}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    };
    const std::string padding(33000, 'p');
    ASSERT_NO_FATAL_FAILURE(set_jvm_args(20, "-Dpadding=" + padding));
    pbtest::FirstRun run;
    ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, root, c, run));
    EXPECT_EQ(pbtest::fake_game_property(run.game_dir, "padding"), padding);
    auto argv = command_line_args(pbtest::fake_java_command_line(run.game_dir));
    EXPECT_EQ(std::count_if(argv.begin(), argv.end(), [](const std::string& a) { return a.substr(0, 1) == "@"; }), 1);
    for (const auto& a : argv) EXPECT_TRUE(pb::platform::to_system_code_page(a, "an argument")) << a;
    ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));

    const std::string agent = pb::fs::path_to_utf8(odd / "missing agent.jar");
    ASSERT_NO_FATAL_FAILURE(set_jvm_args(22, "\"-javaagent:" + agent + "\""));
    pbtest::write_file(run.game_dir / "fake-game-main.txt", "not started");
    auto refused = s.call(24, "launch_instance", {{"id", run.id}, {"accountId", run.account}, {"server", nullptr}});
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_NE(refused["err"].get<std::string>().find(agent + " cannot be given to Java: its path holds a character "
                                                             "that this system's code page cannot write"),
              std::string::npos)
        << refused.dump();
    EXPECT_EQ(pbtest::read_file(run.game_dir / "fake-game-main.txt"), "not started");
    EXPECT_EQ(s.call(25, "running_instances")["ok"], Json::array());
    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
}

// Java 8's side of a long root (the helper's class path on standard input)
// is run through the fake Java in launch/args_test (HiddenStart), and under a
// root the code page cannot write by CodePageJava8Launch.
INSTANTIATE_TEST_SUITE_P(Modern, LongRootLaunch, ::testing::Values(kCases[0]), pbtest::loader_case_name);
INSTANTIATE_TEST_SUITE_P(Modern, CodePageLaunch, ::testing::Values(kCases[0]), pbtest::loader_case_name);

// The legacy version with so many libraries that its class path is longer
// than a command line, even with every path by its short names. The server
// keeps an idle connection past a busy machine's pause between two of the
// many downloads.
class CodePageJava8Launch : public ::testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override {
        game.add_version({.id = GetParam().game, .legacy = true, .extra_libraries = 160, .extra_library_bytes = 512});
        game.add_runtime(GetParam().runtime);
    }

    pbtest::HttpsServer server{{.keep_alive = std::chrono::seconds(60)}};
    pbtest::FakeGameServices game{server};
    pbtest::TempDir home;
};

// A Java 8 game under a root that the code page cannot write, whose folders
// below its odd one are 8.3 names already and so stay as long by their short
// names: its class path leaves the command line for the launcher's helper.
// Java is given the helper's jar in the launch's own folder by its short
// names, finds it (the fake Java reads the name in the code page, as Java
// does) and the game starts with its whole class path.
TEST_P(CodePageJava8Launch, StartsThroughTheHelperGivenByItsShortNames) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this test needs a code page without Japanese letters";
    const LoaderCase& c = GetParam();
    fs::path root = home.path() / pb::fs::path_from_utf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82");
    for (int i = 10; i < 27; ++i) root /= "folder" + std::to_string(i);
    pbtest::RunnerSession s({root, server.runner_args(), {}, {}});
    pbtest::FirstRun run;
    ASSERT_NO_FATAL_FAILURE(pbtest::start_first_run(s, root, c, run));
    const auto argv = command_line_args(pbtest::fake_java_command_line(run.game_dir));
    for (const auto& a : argv) EXPECT_TRUE(pb::platform::to_system_code_page(a, "an argument")) << a;
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "pebblehorn.Launch"), 1);
    const auto cp = std::find(argv.begin(), argv.end(), "-cp");
    ASSERT_TRUE(cp != argv.end() && cp + 1 != argv.end());
    EXPECT_EQ(identity(*(cp + 1)), identity(pb::fs::path_to_utf8(root / "cache" / "launch" / "pebblehorn-launch.jar")));
    EXPECT_GT(pbtest::wide(fake_game_property_or_empty(run.game_dir, "java.class.path")).size(), 32766u);
    expect_the_paths_name_the_games_files(c, run);
    ASSERT_NO_FATAL_FAILURE(pbtest::end_first_run(s, c, run));
    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(Legacy, CodePageJava8Launch, ::testing::Values(kCases[1]), pbtest::loader_case_name);
