// The fake Java program that plays the game in the Windows launch tests,
// started the way the launcher starts Java (platform::spawn): what it reads
// from its command line and from argument files, its two output streams, its
// exit code, its version banner and the program it starts of its own.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/windows/test_support.hpp"
#include "support/programs/windows_text.hpp"
#include "support/fake_game.hpp"
#include "support/testing.hpp"

using namespace pb::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Reads the string as UTF-8 bytes, so paths with non-ASCII letters are built the same way on every
// code page.
fs::path u8path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Runs the fake Java in cwd, waiting up to 60 seconds and keeping at most 1u << 20 = 1048576 bytes
// of output; a failed run fails the test and returns an empty Captured.
Captured run_java(const fs::path& cwd, std::vector<std::string> args, const fs::path& java = pbtest::fake_java_exe()) {
    SpawnOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    auto c = capture(java, std::move(o), CaptureLimits{60s, 1u << 20, false});
    EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
    return c ? *c : Captured{};
}

// The game's arguments every case passes, awkward ones included.
const std::vector<std::string> kGameArgs = {"--username",  "J\xc3\xbcrgen", "--gameDir", "C:\\Users\\J\xc3\xbcrgen\\My Games\\",
                                            "say \"hi\"", "",           "tab\there",  "@not-a-file",
                                            "\xe4\xb8\xad\xe6\x96\x87"};
// A classpath with a space and a non-ASCII letter, given after -cp so that it reaches the fake
// game as java.class.path.
const std::string kClasspath = "C:\\libs\\a b.jar;C:\\caf\xc3\xa9\\b.jar";

// Checks what the fake game recorded in dir: its main class, the game arguments exactly as sent,
// the properties set by -D and -cp, a pid, and a working folder that is dir.
void expect_the_game_saw_everything(const fs::path& dir) {
    EXPECT_EQ(pbtest::fake_game_main_class(dir), "net.minecraft.client.main.Main");
    EXPECT_EQ(pbtest::fake_game_args(dir), kGameArgs);
    EXPECT_EQ(pbtest::fake_game_property(dir, "java.class.path"), kClasspath);
    EXPECT_EQ(pbtest::fake_game_property(dir, "FabricMcEmu"), " net.minecraft.client.main.Main ");
    EXPECT_EQ(pbtest::fake_game_property(dir, "java.library.path"), "C:\\inst\\n\xc3\xa4tives");
    EXPECT_GT(pbtest::fake_game_pid(dir), 0);
    const auto user_dir = pbtest::fake_game_property(dir, "user.dir");
    ASSERT_TRUE(user_dir);
    // Compared as the same file rather than by spelling.
    EXPECT_TRUE(fs::equivalent(u8path(*user_dir), dir)) << *user_dir;
}

} // namespace

TEST(FakeJava, ReadsTheCommandLineAsJavaDoes) {
    pbtest::TempDir dir;
    std::vector<std::string> args = {"-Xmx2G", "-DFabricMcEmu= net.minecraft.client.main.Main ",
                                     "-Djava.library.path=C:\\inst\\n\xc3\xa4tives", "-cp", kClasspath,
                                     "net.minecraft.client.main.Main"};
    args.insert(args.end(), kGameArgs.begin(), kGameArgs.end());
    // The arguments go through spawn's quoting, so the empty, quoted and tab-holding ones must
    // come back unchanged.
    auto c = run_java(dir.path(), args);
    EXPECT_EQ(c.exit_code, 0) << c.err;
    expect_the_game_saw_everything(dir.path());
    // The recorded command line must hold say "hi" wrapped in quotes, with its inner quotes
    // escaped by backslashes.
    EXPECT_NE(pbtest::fake_java_command_line(dir.path()).find("\"say \\\"hi\\\"\""), std::string::npos)
        << pbtest::fake_java_command_line(dir.path());
}

TEST(FakeJava, ReadsAnArgumentFileAndOnlyBeforeTheMainClass) {
    pbtest::TempDir dir;
    const fs::path folder = dir.path() / u8path("args f\xc3\xa9");
    // Java's argument-file rules: quotes of both kinds, escapes inside them,
    // comment lines, a continued line.
    pbtest::write_file(folder / "game.args", pbtest::to_code_page(
                       "# options first\n"
                       "-Xmx2G '-DFabricMcEmu= net.minecraft.client.main.Main '\n"
                       "\"-Djava.library.path=C:\\\\inst\\\\n\xc3\xa4tives\"\n"
                       "-cp \"C:\\\\libs\\\\a b.jar;\\\n"
                       "      C:\\\\caf\xc3\xa9\\\\b.jar\"\n"
                       "net.minecraft.client.main.Main\n"
                       "--username J\xc3\xbcrgen --gameDir \"C:\\\\Users\\\\J\xc3\xbcrgen\\\\My Games\\\\\"\n"
                       "\"say \\\"hi\\\"\" \"\" \"tab\\there\"\n"));
    // The main class comes from the file, so only this first @ argument is expanded; the later
    // @not-a-file stays a plain game argument.
    std::vector<std::string> args = {std::string("@") + reinterpret_cast<const char*>((folder / "game.args").u8string().c_str()),
                                     "@not-a-file", "\xe4\xb8\xad\xe6\x96\x87"};
    auto c = run_java(dir.path(), args);
    EXPECT_EQ(c.exit_code, 0) << c.err;
    expect_the_game_saw_everything(dir.path());
}

TEST(FakeJava, AnArgumentFileThatCannotBeReadEndsItAsJavaDoes) {
    pbtest::TempDir dir;
    // An @ file that cannot be opened stops the run with exit code 1 and Java's message, and the
    // game never writes its argument record.
    auto c = run_java(dir.path(), {"@/dev/stdin", "net.minecraft.client.main.Main"});
    EXPECT_EQ(c.exit_code, 1);
    EXPECT_EQ(c.err, "Error: could not open `/dev/stdin'\n");
    EXPECT_FALSE(fs::exists(dir.path() / "fake-game-args.txt"));
}

// Java's launcher reads its command line in the system's code page: an
// argument file, or the helper's jar on the class path, named with letters
// that the code page cannot write is not found; by its short names it is.
TEST(FakeJava, ReadsTheNamesOnItsCommandLineInTheCodePage) {
    // Needs an ANSI code page other than UTF-8, one that cannot write the folder's letters.
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this test needs a code page without Japanese letters";
    pbtest::TempDir dir;
    const fs::path folder = dir.path() / u8path("\xe6\x97\xa5\xe6\x9c\xac");
    pbtest::write_file(folder / "game.args", "-Dread=yes net.minecraft.client.main.Main\n");
    pbtest::write_file(folder / "pebblehorn-launch.jar", "the helper");
    // Converts to the short name; an n between 1 and MAX_PATH - 1 means the call succeeded and the
    // name fit the buffer.
    auto short_name = [](const fs::path& p) {
        wchar_t buf[MAX_PATH];
        DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH);
        EXPECT_TRUE(n > 0 && n < MAX_PATH) << p;
        return pbtest::utf8(std::wstring(buf, n));
    };
    auto long_name = [](const fs::path& p) {
        const auto u = p.u8string();
        return std::string(u.begin(), u.end());
    };
    const auto helper = [](const std::string& jar) {
        return std::vector<std::string>{"-cp", jar, "-Djava.system.class.loader=pebblehorn.GameClassLoader",
                                        "pebblehorn.Launch"};
    };
    // By its long name the argument file is not found; by its short name it is read, and
    // -Dread=yes takes effect.
    auto unread = run_java(dir.path(), {"@" + long_name(folder / "game.args")});
    EXPECT_EQ(unread.exit_code, 1);
    EXPECT_EQ(unread.err.rfind("Error: could not open `", 0), 0u) << unread.err;
    auto read = run_java(dir.path(), {"@" + short_name(folder / "game.args")});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(pbtest::fake_game_property(dir.path(), "read"), "yes");

    // The helper jar fares the same: by its long name pebblehorn.Launch cannot be loaded, while by
    // its short name it loads and then fails reading its standard input.
    auto unloaded = run_java(dir.path(), helper(long_name(folder / "pebblehorn-launch.jar")));
    EXPECT_EQ(unloaded.err, "Error: Could not find or load main class pebblehorn.Launch\n");
    auto loaded = run_java(dir.path(), helper(short_name(folder / "pebblehorn-launch.jar")));
    EXPECT_EQ(loaded.err, "pebblehorn: no main class on standard input\n"); // past loading: reading its input
}

TEST(FakeJava, PrintsOnBothStreamsAndExitsWithTheScriptedCode) {
    pbtest::TempDir dir;
    // The out text gets a newline at its end and three numbered lines follow it; err_hex goes
    // after err as raw bytes, and exit sets the exit code.
    pbtest::script_fake_game(dir.path(), {.out = "hello from the game\nsecond line", .err = "a warning",
                                          .err_hex = "ff0a", .lines = 3, .exit = 7});
    auto c = run_java(dir.path(), {"-cp", "x.jar", "net.minecraft.client.main.Main"});
    EXPECT_EQ(c.out, "hello from the game\nsecond line\nline 0 of the fake game's output\n"
                     "line 1 of the fake game's output\nline 2 of the fake game's output\n");
    EXPECT_EQ(c.err, "a warning\n\xff\n");
    EXPECT_EQ(c.exit_code, 7);
}

// Without a release file the banner reports 17.0.21; a copy of the program in runtime/bin reads
// JAVA_VERSION from the release file one folder above bin instead.
TEST(FakeJava, AnswersTheVersionProbeFromTheRuntimesReleaseFile) {
    pbtest::TempDir dir;
    auto plain = run_java(dir.path(), {"-version"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err.substr(0, plain.err.find('\n')), "openjdk version \"17.0.21\" 2025-01-01");

    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime / "bin");
    fs::copy_file(pbtest::fake_java_exe(), runtime / "bin" / "javaw.exe");
    pbtest::write_file(runtime / "release", "IMPLEMENTOR=\"fake\"\nJAVA_VERSION=\"21.0.5\"\n");
    auto released = run_java(dir.path(), {"-version"}, runtime / "bin" / "javaw.exe");
    EXPECT_EQ(released.err.substr(0, released.err.find('\n')), "openjdk version \"21.0.5\" 2025-01-01");
}

TEST(FakeJava, StartsAProgramOfItsOwnThatAWholeTreeStopEnds) {
    pbtest::TempDir dir;
    // The script prints, starts a program of its own and writes that program's pid to child.pid,
    // then waits for end-now, so both stay alive until stopped.
    const pbtest::FakeGameScript script{.out = "started", .wait_for = "end-now", .child_pid_file = "child.pid"};
    pbtest::script_fake_game(dir.path(), script);
    SpawnOptions o;
    o.args = {"net.minecraft.client.main.Main"};
    o.cwd = dir.path();
    auto game = spawn(pbtest::fake_java_exe(), o);
    ASSERT_TRUE(game) << game.error().to_string();
    int child = 0;
    // The child's pid appears only once the game has started it, so it is polled until positive.
    ASSERT_TRUE(pb::test_win::eventually([&] { return (child = pbtest::fake_game_child_pid(dir.path(), script)) > 0; }));
    EXPECT_TRUE(pb::test_win::process_alive(static_cast<DWORD>(child)));
    EXPECT_TRUE(pb::test_win::process_alive(static_cast<DWORD>(game->pid())));

    // Signal 9 with whole_session ends the game and its child; the wait must return an exit status
    // within 30 seconds, and the child must disappear as well.
    ASSERT_TRUE(game->send_signal(9, /*whole_session=*/true));
    auto st = game->wait_exit(30s);
    ASSERT_TRUE(st && st->has_value());
    EXPECT_TRUE(pb::test_win::eventually([&] { return !pb::test_win::process_alive(static_cast<DWORD>(child)); }));
}
