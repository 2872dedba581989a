#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include "launch/args.hpp"
#include "launch/helper.hpp"
#include "support/game_layout.hpp"
#include "mojang/version.hpp"
#include "paths/paths.hpp"
#include "support/fake_game.hpp"
#include "support/testing.hpp"
#include "platform/code_page.hpp"
#include "platform/process.hpp"
#include "platform/windows_rules.hpp"

using namespace pb;
using namespace pb::launch;
using Args = std::vector<std::string>;
namespace stdfs = std::filesystem;

namespace {

// The Java the round trips below start and the class path its game runs
// from: the JDK's java with the fake game jar, or on Windows (no JDK for it
// here) the fake Java program, which reads its command line as Java does.
stdfs::path round_trip_java() {
#ifdef _WIN32
    return pbtest::fake_java_exe();
#else
    return pbtest::system_java();
#endif
}

std::string round_trip_class_path() {
#ifdef _WIN32
    return "fake-game.jar";
#else
    return pb::fs::path_to_utf8(pbtest::fake_game_jar());
#endif
}

// What the game is given, from what this system's launch starts Java with.
Args game_args_through_java(const stdfs::path& dir, const HiddenStart& start) {
    pb::platform::SpawnOptions o;
    o.cwd = dir;
    o.args = start.args;
    o.in = pb::platform::Stream::Pipe;
    o.out = o.err = pb::platform::Stream::Null;
    auto child = pb::platform::spawn(round_trip_java(), o);
    EXPECT_TRUE(child) << child.error().to_string();
    if (!child) return {};
    EXPECT_TRUE(child->feed_stdin(start.input, std::chrono::seconds(30)));
    auto exit = child->wait_exit(std::chrono::seconds(60));
    EXPECT_TRUE(exit && exit->has_value());
    if (exit && exit->has_value()) {
        EXPECT_EQ((*exit)->code, 0);
    }
    return pbtest::fake_game_args(dir);
}

} // namespace

TEST(ArgumentText, SplittingTable) {
    struct Case {
        std::string text;
        Args want;
    };
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"-Xss2M -cp extra.jar \"-Dtitle=a b\" -jarfile ''", {"-Xss2M", "-cp", "extra.jar", "-Dtitle=a b", "-jarfile"}},
        {"a\"b c\"d", {"ab cd"}},
        {"'it\"s' \"x'y\"", {"it\"s", "x'y"}},
        {"\"unclosed tail", {"unclosed tail"}},
        {"one\xe3\x80\x80two\xc2\xa0three", {"one", "two", "three"}}, // ideographic and no-break spaces
        {"back\\slash \\\"", {"back\\slash", "\\"}},                // no escapes: \" opens a quotation
    };
    for (const auto& c : cases) EXPECT_EQ(split_args(c.text), c.want) << c.text;
}

TEST(ArgumentText, SubstitutionIsOnePass) {
    const Substitutions map = {{"auth_player_name", "${auth_access_token}"},
                               {"auth_access_token", "SECRET"},
                               {"game_directory", "/games/${version_name}"},
                               {"version_name", "1.21.1"},
                               {"empty", ""}};
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        // A value put in is never scanned again, so it cannot pull the token in.
        {"--username ${auth_player_name}", "--username ${auth_access_token}"},
        {"${game_directory}", "/games/${version_name}"},
        {"${version_name}${version_name}", "1.21.11.21.1"},
        {"${unknown} stays", "${unknown} stays"},
        {"${unknown${version_name}}", "${unknown1.21.1}"},
        {"${version_name", "${version_name"},
        {"$${version_name}", "$1.21.1"},
        {"x${empty}y", "xy"},
        {"no placeholders", "no placeholders"},
    };
    for (const auto& c : cases) EXPECT_EQ(substitute(map, c.text), c.want) << c.text;
}

TEST(ArgumentText, PlayerJvmArgumentsLoseTheLaunchersOwn) {
    struct Case {
        std::string instance_args, default_args;
        Args want;
    };
    const Case cases[] = {
        {"-Xss2M -cp extra.jar \"-Dtitle=a b\" -jarfile ''", "", {"-Xss2M", "-Dtitle=a b"}},
        {"-classpath /tmp/evil.jar -XX:+UseG1GC", "", {"-XX:+UseG1GC"}},
        {"-cp/tmp/x.jar -Djava.library.path=/tmp -jar game.jar -Dok=1", "", {"game.jar", "-Dok=1"}},
        {"   ", "-Xss4M -cp", {"-Xss4M"}}, // blank instance text: the setting; a trailing -cp has no value
    };
    for (const auto& c : cases) {
        Instance i;
        i.jvmArgs = c.instance_args;
        Settings s;
        s.defaultJvmArgs = c.default_args;
        EXPECT_EQ(player_jvm_args(i, s), c.want) << c.instance_args;
    }
}

TEST(ArgumentText, ServerAddresses) {
    struct Case {
        std::string address;
        bool modern;
        std::optional<Args> want; // nullopt: refused
    };
    const Case cases[] = {
        {" 192.168.1.20:25570 ", true, Args{"--quickPlayMultiplayer", "192.168.1.20:25570"}},
        {"192.168.1.20:25570", false, Args{"--server", "192.168.1.20", "--port", "25570"}},
        {"192.168.1.20", false, Args{"--server", "192.168.1.20", "--port", "25565"}},
        {"192.168.1.20:", false, Args{"--server", "192.168.1.20", "--port", ""}},
        {"mc.example_1.net", true, Args{"--quickPlayMultiplayer", "mc.example_1.net"}},
        {"a b", true, std::nullopt},
        {"-Dlog4j.configurationFile=x", true, std::nullopt}, // would read as an option
        {"--demo", false, std::nullopt},
        {"host;rm", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = server_args(c.address, c.modern);
        if (!c.want) {
            ASSERT_FALSE(r) << c.address;
            EXPECT_EQ(r.error().to_string(), "Invalid server address");
        } else {
            ASSERT_TRUE(r) << c.address;
            EXPECT_EQ(*r, *c.want) << c.address;
        }
    }
}

TEST(ArgumentText, ArgumentFileRoundTripsThroughJava) {
    // The text Java reads from "@file": every argument exactly as given.
    const Args args = {"plain", "two words", "q\"uote", "it's", "back\\slash\\", "", "#not a comment",
                       "line\nbreak\ttab\rcr", "@not-a-file", "uni \xc3\xbc"};
    EXPECT_EQ(arg_file_text({"a b", "c\\\"d"}), "\"a b\"\n\"c\\\\\\\"d\"\n");
    pbtest::TempDir dir;
    Args all = {"-cp", round_trip_class_path(), "pbtest.FakeGame"};
    all.insert(all.end(), args.begin(), args.end());
#ifdef _WIN32
    // Windows starts Java with the arguments as its command line (no argument
    // file): they come back exactly all the same.
    auto start = hidden_start(GameCommand{all, dir.path(), 2}, 17, {}, "");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->args, all);
    EXPECT_EQ(game_args_through_java(dir.path(), *start), args);
#else
    pbtest::write_file(dir / "args.txt", arg_file_text(all));
    pb::platform::SpawnOptions o;
    o.cwd = dir.path();
    o.args = {"@" + (dir / "args.txt").string()};
    auto run = pb::platform::capture(round_trip_java(), o, {std::chrono::seconds(60), 1 << 16, false});
    ASSERT_TRUE(run) << run.error().to_string();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(pbtest::fake_game_args(dir.path()), args);
#endif
}

// Where any user can read a command line (Linux), Java 9 and later read an
// argument file from standard input; older Java gets the JVM options on its
// command line and everything from the main class on through standard input,
// read by the launch helper.
static std::string nul_ended(const Args& items) {
    std::string out;
    for (const auto& i : items) out += i + '\0';
    return out;
}

TEST(HiddenStart, TheArgumentsGoToStandardInputForEveryJava) {
    GameCommand cmd{{"-Xmx2G", "-cp", "a.jar", "net.minecraft.client.Main", "--accessToken", "SECRET-TOKEN"}, "/g", 3};
    const stdfs::path helper = "/data/cache/launch/pebblehorn-launch.jar";
    struct Case {
        std::optional<uint32_t> major;
        Args args;
        std::string input;
    };
    const Case cases[] = {
        {17, {"@/dev/stdin"}, arg_file_text(cmd.args)},
        {9, {"@/dev/stdin"}, arg_file_text(cmd.args)},
        {std::nullopt, {"@/dev/stdin"}, arg_file_text(cmd.args)},
        {8, {"-Xmx2G", "-cp", "a.jar", "-Xbootclasspath/a:/data/cache/launch/pebblehorn-launch.jar", "pebblehorn.Launch"},
         nul_ended({"net.minecraft.client.Main", "--accessToken", "SECRET-TOKEN"})},
    };
    const auto& linux_os = pb::platform::linux_os();
    for (const auto& c : cases) {
        auto s = hidden_start(cmd, c.major, helper, "SECRET-TOKEN", linux_os);
        ASSERT_TRUE(s) << s.error().to_string();
        EXPECT_EQ(s->args, c.args) << c.major.value_or(0);
        EXPECT_EQ(s->input, c.input) << c.major.value_or(0);
    }
    // A JVM option that would carry a signed-in token is refused under Java 8.
    GameCommand leaky{{"-Dtoken=SECRET-TOKEN", "Main"}, "/g", 1};
    auto refused = hidden_start(leaky, 8, helper, "SECRET-TOKEN", linux_os);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "a Java option of this version holds the access token; it cannot be "
                                           "passed to Java 8 without showing it to other users");
    EXPECT_TRUE(hidden_start(leaky, 8, helper, "", linux_os));
    EXPECT_TRUE(hidden_start(leaky, 17, helper, "SECRET-TOKEN", linux_os));
}

// Where only the player's own account can read a process's command line, the
// arguments are the command line, for every Java, token included.
TEST(HiddenStart, APrivateCommandLineCarriesTheArgumentsAsTheyAre) {
    GameCommand cmd{{"-Dtoken=SECRET-TOKEN", "-cp", "a.jar", "net.minecraft.client.Main", "--accessToken",
                     "SECRET-TOKEN"},
                    "/g", 3};
    for (std::optional<uint32_t> major : {std::optional<uint32_t>(8), std::optional<uint32_t>(21), std::optional<uint32_t>()}) {
        auto s = hidden_start(cmd, major, "/data/cache/launch", "SECRET-TOKEN", pb::platform::windows_os());
        ASSERT_TRUE(s) << s.error().to_string();
        EXPECT_EQ(s->args, cmd.args);
        EXPECT_EQ(s->input, "");
    }
    auto shared = hidden_start(cmd, 21, "/data/cache/launch", "SECRET-TOKEN", pb::platform::linux_os());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->args, Args{"@/dev/stdin"});
    // This system's own rule.
    auto here = hidden_start(cmd, 8, "/data/cache/launch", "SECRET-TOKEN");
#ifdef _WIN32
    ASSERT_TRUE(here);
    EXPECT_EQ(here->args, cmd.args);
#else
    ASSERT_FALSE(here); // the token in a JVM option under Java 8
#endif
}

// The helper is a Java 8 class alone in a jar; run by a real Java it hands
// the game every argument exactly, and nothing but the JVM options is on the
// command line. Windows needs no helper: Java 8 gets the arguments on its
// command line.
TEST(HiddenStart, TheHelperRoundTripsThroughJava) {
    pbtest::TempDir dir;
    auto helper = ensure_helper(dir / "launch");
    ASSERT_TRUE(helper) << helper.error().to_string();
    EXPECT_EQ(*helper, dir / "launch" / "pebblehorn-launch.jar");
    EXPECT_EQ(pbtest::read_file(*helper), helper_jar_bytes());
    int err = 0;
    zip_t* z = zip_open(pb::fs::path_to_utf8(*helper).c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    std::vector<std::string> entries;
    std::string bytes;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        entries.push_back(st.name);
        if (entries.back() != "pebblehorn/Launch.class") continue;
        bytes.resize(st.size);
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
    }
    zip_discard(z);
    EXPECT_EQ(entries, (std::vector<std::string>{"pebblehorn/", "pebblehorn/GameClassLoader.class", "pebblehorn/Launch.class"}));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), "\xCA\xFE\xBA\xBE");
    EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 52u) << "class file version of Java 8";
    ASSERT_TRUE(ensure_helper(dir / "launch")); // present and the same: left alone

    const Args game = {"plain", "two words", "q\"uote", "", "line\nbreak", "uni \xc3\xbc", "@not-a-file"};
    GameCommand cmd{{"-cp", round_trip_class_path(), "pbtest.FakeGame"}, dir.path(), 2};
    cmd.args.insert(cmd.args.end(), game.begin(), game.end());
    auto start = hidden_start(cmd, 8, *helper, "");
    ASSERT_TRUE(start);
#ifdef _WIN32
    EXPECT_EQ(start->args, cmd.args);
    EXPECT_EQ(start->input, "");
#else
    EXPECT_EQ(start->args.back(), "pebblehorn.Launch");
    EXPECT_EQ(start->args.at(start->args.size() - 2), "-Xbootclasspath/a:" + pb::fs::path_to_utf8(*helper));
#endif
    EXPECT_EQ(game_args_through_java(dir.path(), *start), game);
}

// Where the command line is the player's own but bounded (Windows, 32,766
// characters), a line past the limit moves what makes it long off it: Java 9
// and later read the JVM options from an argument file, which never gets a
// JVM option holding the token (that one stays on the line); under Java 8 the
// helper reads the class path with the main class and the game's arguments
// from standard input. Run by a real Java (here: the fake one on Windows), the
// game gets every argument, its whole class path and its JVM options. The
// argument file and the helper's jar are in the launch's own folder, whose
// path on Windows here the system's code page cannot write (Japanese letters
// and an emoji): Java is given that folder by its short names, made first to
// have them, and reads both. (Java on Linux reads its command line in the
// locale's encoding, which these tests leave unset.)
TEST(HiddenStart, ALineTooLongForWindowsMovesTheClassPathOffIt) {
    pbtest::TempDir dir;
    const auto parent = pbtest::kWindows ? dir.path() / pb::fs::path_from_utf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82") : dir.path();
    auto own = launch_folder(parent / "launch");
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_EQ(pb::fs::kind_of(own->path), pb::fs::Kind::Dir);
    EXPECT_TRUE(pb::platform::to_system_code_page(pb::fs::path_to_utf8(own->for_java), "the folder"));
    auto made = ensure_helper(own->path);
    ASSERT_TRUE(made) << made.error().to_string();
    const auto helper = own->for_java / made->filename();
    const std::string sep(pb::platform::host_os().classpath_sep);
    std::string class_path = round_trip_class_path();
    for (int i = 0; class_path.size() <= 40000; ++i)
        class_path += sep + pb::fs::path_to_utf8(dir / "libraries" / ("missing-" + std::to_string(i) + ".jar"));
    const Args game = {"--accessToken", "SECRET-TOKEN", "two words", "uni \xc3\xbc", "@not-a-file"};
    GameCommand cmd{{"-Dsecret=SECRET-TOKEN", "-Dplain=caf\xc3\xa9", "-cp", class_path, "pbtest.FakeGame"}, dir.path(), 4};
    cmd.args.insert(cmd.args.end(), game.begin(), game.end());
    const LongLine long_line{round_trip_java(), own->for_java / "game.1-1.args"};
    const auto& windows = pb::platform::windows_os();
    // A line that fits stays as it is.
    GameCommand short_cmd{{"-cp", "a.jar", "Main", "--accessToken", "SECRET-TOKEN"}, dir.path(), 2};
    auto fits = hidden_start(short_cmd, 17, helper, "SECRET-TOKEN", windows, long_line);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->args, short_cmd.args);
    EXPECT_EQ(fits->arg_file, "");

    for (uint32_t major : {17u, 8u}) {
        SCOPED_TRACE(major);
        auto s = hidden_start(cmd, major, helper, "SECRET-TOKEN", windows, long_line);
        ASSERT_TRUE(s) << s.error().to_string();
        EXPECT_TRUE(pb::platform::fits_windows_command_line(pb::fs::path_to_utf8(long_line.java), s->args));
        auto readable = check_code_page(round_trip_java(), *s, "SECRET-TOKEN");
        EXPECT_TRUE(readable) << readable.error().to_string();
        for (const auto& a : s->args) EXPECT_EQ(a.find("missing-"), std::string::npos) << a.substr(0, 80);
        if (major >= 9) {
            EXPECT_EQ(s->args.front(), "@" + pb::fs::path_to_utf8(long_line.arg_file));
            EXPECT_EQ(s->args.at(1), "-Dsecret=SECRET-TOKEN"); // the token stays on the line
            EXPECT_EQ(s->arg_file, arg_file_text({"-Dplain=caf\xc3\xa9", "-cp", class_path}));
            EXPECT_EQ(s->file_args, (Args{"-Dplain=caf\xc3\xa9", "-cp", class_path}));
            EXPECT_EQ(s->input, "");
            auto bytes = pb::platform::to_system_code_page(s->arg_file, "the test's options");
            ASSERT_TRUE(bytes) << bytes.error().to_string();
            pbtest::write_file(own->path / "game.1-1.args", *bytes);
        } else {
            EXPECT_EQ(s->arg_file, "");
            EXPECT_EQ(s->args, (Args{"-Dsecret=SECRET-TOKEN", "-Dplain=caf\xc3\xa9", "-cp", pb::fs::path_to_utf8(helper),
                                     "-Djava.system.class.loader=pebblehorn.GameClassLoader", "pebblehorn.Launch"}));
            EXPECT_EQ(s->input.substr(0, 13), std::string("--class-path\0", 13));
        }
        EXPECT_EQ(game_args_through_java(dir.path(), *s), game);
        EXPECT_EQ(pbtest::fake_game_property(dir.path(), "java.class.path"), class_path);
        EXPECT_EQ(pbtest::fake_game_property(dir.path(), "plain"), "caf\xc3\xa9");
        EXPECT_EQ(pbtest::fake_game_property(dir.path(), "secret"), "SECRET-TOKEN");
    }
}

// Java's launcher reads its command line and argument file in the system's
// code page (here a Western one): a start with a path that it cannot write,
// even by short names (a file that does not exist has none, nor has one on a
// drive that keeps none), is refused, naming the path; so is any other
// argument that it cannot write, unless it holds the token, which is never
// shown. A path given by its short names is no bar. Linux reads UTF-8: there
// nothing is refused.
TEST(HiddenStart, WhatTheCodePageCannotWriteRefusesTheStartNamingIt) {
    pbtest::TempDir dir;
    const std::string japan = "\xe6\x97\xa5\xe6\x9c\xac";
    const auto odd = dir.path() / pb::fs::path_from_utf8(japan);
    pbtest::write_file(odd / "agent.jar", "an agent");
    const std::string missing = pb::fs::path_to_utf8(odd / "missing.jar");
    const std::string shortened = pb::platform::with_short_paths(pb::fs::path_to_utf8(odd / "agent.jar"));
    const std::string why = " holds a character that this system's code page cannot write";
    const std::string no_short_name = " cannot be given to Java: its path" + why +
                                      ", and it has no short (8.3) name to write it by (it does not exist, or its "
                                      "drive keeps no short names)";
    struct Case {
        std::string java;      // empty: a plain one
        Args line, file;       // the arguments on the command line and in the argument file
        std::string refusal;   // on Windows; empty: none
    };
    const std::vector<Case> cases = {
        {"", {"-javaagent:" + shortened, "Main"}, {}, ""},
        {"", {"-javaagent:" + missing, "Main"}, {}, missing + no_short_name},
        {"", {"@args", "Main"}, {"-cp", "C:\\a.jar;" + missing + ";C:\\b.jar"}, missing + no_short_name},
        {"", {"Main", "--server", japan + ".example"}, {}, "the argument \"" + japan + ".example\"" + why + ", so Java cannot read it"},
        {"", {"-Dtoken=SECRET-" + japan, "Main"}, {}, "an argument of this game" + why},
        {pb::fs::path_to_utf8(odd / "bin" / "java.exe"), {"Main"}, {}, pb::fs::path_to_utf8(odd / "bin" / "java.exe") + no_short_name},
    };
    for (const auto& c : cases) {
        HiddenStart start;
        start.args = c.line;
        start.file_args = c.file;
        const stdfs::path java = c.java.empty() ? stdfs::path("java.exe") : pb::fs::path_from_utf8(c.java);
        auto checked = check_code_page(java, start, "SECRET");
        if (!pbtest::kWindows || c.refusal.empty()) {
            EXPECT_TRUE(checked) << checked.error().to_string();
        } else {
            ASSERT_FALSE(checked) << c.refusal;
            EXPECT_EQ(checked.error().to_string(), c.refusal);
        }
    }
}

// A helper on disk that is not the shipped one (an older build's, or one
// changed since) is replaced by the shipped one before it is used, and a link
// in its place is replaced, never written through.
TEST(HiddenStart, AHelperOnDiskThatDiffersIsReplaced) {
    pbtest::TempDir dir;
    const auto jar = dir / "launch" / "pebblehorn-launch.jar";
    std::vector<std::string> on_disk = {"an older helper", std::string(helper_jar_bytes()) + "x",
                                        std::string(helper_jar_bytes()).substr(1), ""};
    for (const auto& old : on_disk) {
        pbtest::write_file(jar, old);
        auto helper = ensure_helper(dir / "launch");
        ASSERT_TRUE(helper) << helper.error().to_string();
        EXPECT_EQ(pbtest::read_file(jar), helper_jar_bytes()) << old.size();
    }
    if (pbtest::no_symlinks()) return; // (not under Wine 8)
    pbtest::write_file(dir / "elsewhere.jar", std::string(helper_jar_bytes()));
    stdfs::remove(jar);
    stdfs::create_symlink(dir / "elsewhere.jar", jar);
    ASSERT_TRUE(ensure_helper(dir / "launch"));
    EXPECT_EQ(pb::fs::kind_of(jar), pb::fs::Kind::File);
    EXPECT_EQ(pbtest::read_file(jar), helper_jar_bytes());
    EXPECT_EQ(pbtest::read_file(dir / "elsewhere.jar"), helper_jar_bytes());
}

#ifndef _WIN32
// The helper's folder is private to its owner, whether it is made now or was
// there already with an ordinary mode (the jar in it unchanged).
TEST(HiddenStart, TheHelpersFolderIsPrivate) {
    pbtest::TempDir dir;
    ASSERT_TRUE(ensure_helper(dir / "new/launch"));
    EXPECT_EQ(stdfs::status(dir / "new/launch").permissions(), stdfs::perms::owner_all);
    stdfs::create_directories(dir / "old/launch");
    pbtest::write_file(dir / "old/launch/pebblehorn-launch.jar", std::string(helper_jar_bytes()));
    stdfs::permissions(dir / "old/launch", stdfs::perms(0755));
    ASSERT_TRUE(ensure_helper(dir / "old/launch"));
    EXPECT_EQ(stdfs::status(dir / "old/launch").permissions(), stdfs::perms::owner_all);
}
#endif

namespace {

// This system's rules for the command line: the class path separator, the
// version's JVM options for Windows, the natives archives of 1.8.9.
#ifdef _WIN32
constexpr char kClasspathSeparator = ';';
const Args kWindowsOnlyJvmArgs = {"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"};
const std::vector<std::string> kNativesOf189 = {
    "lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar", "jinput-platform-2.0.5-natives-windows.jar",
    "twitch-platform-6.5-natives-windows-64.jar", "twitch-external-platform-4.5-natives-windows-64.jar"};
#else
constexpr char kClasspathSeparator = ':';
const Args kWindowsOnlyJvmArgs = {};
const std::vector<std::string> kNativesOf189 = {"lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                                                "jinput-platform-2.0.5-natives-linux.jar"};
#endif

std::string path_arg_text(const stdfs::path& p) { return pb::fs::path_to_utf8(p); }

std::string join(const std::vector<stdfs::path>& paths, const stdfs::path& last) {
    std::string out;
    for (const auto& p : paths) out += path_arg_text(p) + kClasspathSeparator;
    return out + path_arg_text(last);
}

struct Layout {
    Instance instance;
    PreparedLaunch prepared;
    stdfs::path game, natives, classpath_last;
    std::string classpath;
};

Layout lay_out(const std::string& name, const std::string& version_id, const std::string& loader) {
    Layout l;
    l.instance = pbtest::new_instance(name, "1.21.1", loader);
    l.prepared = pbtest::prepared_for(version_id, "/usr/bin/java");
    l.game = pbtest::home() / "instances" / l.instance.id / ".minecraft";
    l.natives = pbtest::home() / "instances" / l.instance.id / "natives";
    auto jar = *mojang::version_jar_path(l.prepared.version);
    l.classpath = join(l.prepared.files.classpath, jar);
    return l;
}

} // namespace

TEST(BuildArgs, RealVersionFilesTable) {
    pbtest::store_version("mojang/versions/1.21.1.json", "1.21.1");
    pbtest::store_version("loaders/fabric/fabric-loader-0.16.9-1.21.1.installer-profile.json",
                         "fabric-loader-0.16.9-1.21.1");
    pbtest::store_version("mojang/versions/1.12.2.json", "1.12.2");
    pbtest::store_version("mojang/versions/1.8.9.json", "1.8.9");
    const auto assets = pbtest::home() / "meta" / "assets";
    pbtest::write_file(assets / "log_configs" / "client-1.12.xml", "<Configuration/>");
    const auto session = pbtest::offline_session();
    Settings settings;
    settings.microsoftClientId = "client-id";

    struct Case {
        std::string name, version, loader;
        std::optional<uint32_t> width, height;
        std::optional<std::string> server;
        std::function<Args(const Layout&)> want;
    };
    auto modern_jvm = [&](const Layout& l) {
        std::string n = path_arg_text(l.natives);
        Args a = {"-Xmx4096M", "-Xms2048M"};
        a.insert(a.end(), kWindowsOnlyJvmArgs.begin(), kWindowsOnlyJvmArgs.end());
        for (auto arg : {"-Djava.library.path=" + n, "-Djna.tmpdir=" + n,
                         "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + n, "-Dio.netty.native.workdir=" + n,
                         std::string("-Dminecraft.launcher.brand=Pebblehorn"),
                         std::string("-Dminecraft.launcher.version=1.0.1"), std::string("-cp"), l.classpath,
                         "-Dlog4j.configurationFile=" + path_arg_text(assets / "log_configs" / "client-1.12.xml")})
            a.push_back(arg);
        return a;
    };
    auto modern_game = [&](const Layout& l, const std::string& id) {
        return Args{"--username", "Steve", "--version", id, "--gameDir", path_arg_text(l.game), "--assetsDir",
                    path_arg_text(assets), "--assetIndex", "17", "--uuid", session.uuid, "--accessToken",
                    session.access_token, "--clientId", "client-id", "--xuid", "0", "--userType", "legacy",
                    "--versionType", "release"};
    };
    auto legacy = [&](const Layout& l, const std::string& id, const std::string& index) {
        Args a = {"-Xmx4096M", "-Xms2048M", "-Djava.library.path=" + path_arg_text(l.natives), "-cp", l.classpath};
        if (id == "1.12.2") a.push_back("-Dlog4j.configurationFile=" + path_arg_text(assets / "log_configs" / "client-1.12.xml"));
        Args g = {"net.minecraft.client.main.Main", "--username", "Steve", "--version", id, "--gameDir", path_arg_text(l.game),
                  "--assetsDir", path_arg_text(assets), "--assetIndex", index, "--uuid", session.uuid, "--accessToken",
                  session.access_token};
        // Each version's own minecraftArguments, split and substituted.
        Args tail = id == "1.12.2" ? Args{"--userType", "legacy", "--versionType", "release"}
                                   : Args{"--userProperties", "{}", "--userType", "legacy"};
        g.insert(g.end(), tail.begin(), tail.end());
        a.insert(a.end(), g.begin(), g.end());
        return a;
    };
    const Case cases[] = {
        {"modern", "1.21.1", "vanilla", std::nullopt, std::nullopt, std::nullopt,
         [&](const Layout& l) {
             Args a = modern_jvm(l);
             a.push_back("net.minecraft.client.main.Main");
             for (auto& g : modern_game(l, "1.21.1")) a.push_back(g);
             return a;
         }},
        {"modern with size and server", "1.21.1", "vanilla", 1920, 1080, " mc.example.net:25570 ",
         [&](const Layout& l) {
             Args a = modern_jvm(l);
             a.push_back("net.minecraft.client.main.Main");
             for (auto& g : modern_game(l, "1.21.1")) a.push_back(g);
             for (auto g : {"--width", "1920", "--height", "1080", "--quickPlayMultiplayer", "mc.example.net:25570"})
                 a.push_back(g);
             return a;
         }},
        {"fabric merged", "fabric-loader-0.16.9-1.21.1", "fabric", std::nullopt, std::nullopt, std::nullopt,
         [&](const Layout& l) {
             Args a = modern_jvm(l);
             // The loader's own JVM argument, spaces and all, follows the game's.
             auto log = a.end() - 1;
             a.insert(log, "-DFabricMcEmu= net.minecraft.client.main.Main ");
             a.push_back("net.fabricmc.loader.impl.launch.knot.KnotClient");
             for (auto& g : modern_game(l, "fabric-loader-0.16.9-1.21.1")) a.push_back(g);
             return a;
         }},
        {"legacy 1.12.2 with width only", "1.12.2", "vanilla", 1920, std::nullopt, std::nullopt,
         [&](const Layout& l) {
             Args a = legacy(l, "1.12.2", "1.12");
             for (auto g : {"--width", "1920", "--height", "720"}) a.push_back(g);
             return a;
         }},
        {"legacy 1.8.9 with server", "1.8.9", "vanilla", std::nullopt, std::nullopt, "192.168.1.20",
         [&](const Layout& l) {
             Args a = legacy(l, "1.8.9", "1.8");
             for (auto g : {"--server", "192.168.1.20", "--port", "25565"}) a.push_back(g);
             return a;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = lay_out("Args " + std::to_string(++n), c.version, c.loader);
        l.instance.width = c.width;
        l.instance.height = c.height;
        auto r = build_args(l.instance, session, l.prepared, settings, c.server);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->game_dir, l.game);
        EXPECT_EQ(r->args, c.want(l));
        EXPECT_EQ(std::count(l.classpath.begin(), l.classpath.end(), kClasspathSeparator),
                  static_cast<long>(l.prepared.files.classpath.size()));
        EXPECT_TRUE(stdfs::is_regular_file(l.natives / "liblwjgl.so") || l.prepared.files.natives.empty());
        if (c.version == "1.8.9") {
            std::vector<std::string> natives;
            for (const auto& n : l.prepared.files.natives) natives.push_back(path_arg_text(n.jar.filename()));
            EXPECT_EQ(natives, kNativesOf189);
        }
    }
}

TEST(BuildArgs, RefusalsAndTheBackendAddress) {
    pbtest::store_version("mojang/versions/1.21.1.json", "1.21.1");
    Layout l = lay_out("Refusals", "1.21.1", "vanilla");
    auto session = pbtest::offline_session();
    Settings settings;
    auto dash = build_args(l.instance, session, l.prepared, settings, std::string("-XX:+Evil"));
    ASSERT_FALSE(dash);
    EXPECT_EQ(dash.error().to_string(), "Invalid server address");
    auto no_main = l.prepared;
    no_main.version.main_class.reset();
    auto r = build_args(l.instance, session, no_main, settings, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "version has no main class");

    // The client mod's properties: the backend only when its address passes the check.
    Instance client = pbtest::new_instance("Client", "26.3", "fabric");
    client.pebblehornMod = true;
    struct Case {
        std::string backend;
        bool passed;
    };
    const Case cases[] = {
        {"", true}, // the built-in https default
        {"https://backend.example.org/", true},
        {"http://localhost:8080", true},
        {"http://127.0.0.1:9000/api", true},
        {"http://backend.example.org", false},
        {"http://localhost.example.org", false},
        {"http://localhost@evil.example.org", false},
        {"ftp://localhost", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        settings.backendUrl = c.backend;
        auto a = build_args(client, session, l.prepared, settings, std::nullopt);
        ASSERT_TRUE(a) << a.error().to_string();
        bool cosmetics = std::find(a->args.begin(), a->args.end(),
                                   "-Dpebblehorn.cosmetics=" + path_arg_text(pbtest::home() / "cosmetics.json")) !=
                         a->args.end();
        EXPECT_TRUE(cosmetics) << c.backend;
        std::string want = "-Dpebblehorn.backend=" + backend_base_url(c.backend);
        EXPECT_EQ(std::find(a->args.begin(), a->args.end(), want) != a->args.end(), c.passed) << c.backend;
    }
}

TEST(Natives, UnpackedAfreshThroughTheArchiveGuard) {
    pbtest::home();
    pbtest::TempDir dir;
    auto outside = dir / "outside";
    stdfs::create_directories(outside);
    auto jar = dir / "natives-linux.jar";
    pbtest::make_zip(jar, {{"META-INF/MANIFEST.MF", "m"},
                          {"lib/", ""},
                          {"../evil.so", "escaped"},
                          {"/abs.so", "absolute"},
                          {"link.so", (outside / "target.so").string(), 0120777},
                          {"fifo", "", 0010644},
                          {"skip/me.so", "excluded"},
                          {"liblwjgl.so", "first"},
                          {"sub/dir/libopenal.so", "nested"},
                          {"libtypeless.so", "no type bits", 0600}, // a plain file
                          {"liblwjgl.so", "second"}});
    auto natives = dir / "inst" / "natives";
    stdfs::create_directories(natives);
    pbtest::write_file(natives / "stale-from-last-launch.so", "old");
    auto st = unpack_natives({{jar, {"skip/"}}}, natives);
    ASSERT_TRUE(st) << st.error().to_string();
    std::vector<stdfs::path> found;
    for (auto& e : stdfs::recursive_directory_iterator(natives))
        if (!e.is_directory()) found.push_back(stdfs::relative(e.path(), natives));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<stdfs::path>{"liblwjgl.so", "libtypeless.so", stdfs::path("sub") / "dir" / "libopenal.so"}));
    EXPECT_EQ(pbtest::read_file(natives / "liblwjgl.so"), "second");
    EXPECT_FALSE(stdfs::exists(dir / "inst" / "evil.so"));
    EXPECT_FALSE(stdfs::exists(outside / "target.so"));

    // A damaged archive fails with what was being done.
    auto bad = dir / "bad.jar";
    pbtest::write_file(bad, "not a zip");
    auto r = unpack_natives({{bad, {}}}, natives);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "opening " + path_arg_text(bad));
    auto missing = unpack_natives({{dir / "missing.jar", {}}}, natives);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain().front(), "opening " + path_arg_text(dir / "missing.jar"));
}

// Natives unpack into a data root below any user name, entries with names
// beyond ASCII included, and errors name the archive as it is spelled.
TEST(Natives, NamesBeyondAscii) {
    pbtest::home();
    pbtest::TempDir dir;
    const auto folder = dir.path() / pb::fs::path_from_utf8("J\xc3\xbcrgen \xe4\xb8\xad");
    auto jar = folder / "natives-windows.jar";
    pbtest::make_zip(jar, {{"d\xc3\xafr/lib\xc3\xb6.dll", "inner"}, {"lwjgl64.dll", "top"}});
    auto natives = folder / "natives";
    auto st = unpack_natives({{jar, {}}}, natives);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(pbtest::read_file(natives / pb::fs::path_from_utf8("d\xc3\xafr/lib\xc3\xb6.dll")), "inner");
    EXPECT_EQ(pbtest::read_file(natives / "lwjgl64.dll"), "top");
    auto bad = folder / pb::fs::path_from_utf8("b\xc3\xa4" "d.jar");
    pbtest::write_file(bad, "not a zip");
    auto r = unpack_natives({{bad, {}}}, natives);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().front(), "opening " + path_arg_text(bad));
}

// A natives folder that is a link is replaced, never written through.
TEST(Natives, AFolderThatIsALinkIsReplaced) {
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    pbtest::home();
    pbtest::TempDir dir;
    auto outside = dir / "outside";
    stdfs::create_directories(outside);
    auto jar = dir / "natives-linux.jar";
    pbtest::make_zip(jar, {{"liblwjgl.so", "native"}});
    auto natives = dir / "inst" / "natives";
    stdfs::create_directories(natives.parent_path());
    stdfs::create_directory_symlink(outside, natives);
    ASSERT_TRUE(unpack_natives({{jar, {}}}, natives));
    EXPECT_FALSE(stdfs::is_symlink(natives));
    EXPECT_EQ(pbtest::read_file(natives / "liblwjgl.so"), "native");
    EXPECT_TRUE(stdfs::is_empty(outside));
}
