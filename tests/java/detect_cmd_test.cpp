/*
 * Tests the detect_java and test_java commands, each called through pbtest::call_cmd with its own
 * home folder and environment. Each test sets JAVA_HOME and PATH itself, with kPathSeparator and
 * kSystemPath giving each platform's list syntax. The replies are checked as JSON: entries sorted
 * by major version, one entry per installation, the source each entry is credited to, and the
 * exact error texts.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "stand_in.hpp"
#include "support/testing.hpp"

using pb::Json;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Separator between the folders of a PATH value on this platform.
constexpr const char* kPathSeparator = ";";
const std::string kSystemPath = "C:\\windows\\system32";
// A program that runs but is not Java.
const std::string kNotJava = PB_CMD_RUNNER;
#else
constexpr const char* kPathSeparator = ":";
const std::string kSystemPath = "/usr/bin:/bin";
// Runs and exits without printing any Java version, so test_java must refuse it.
const std::string kNotJava = "/bin/true";
#endif

} // namespace

// On Windows fake_java makes name/bin/java.exe, so the runtime folder is the name; on Linux the
// script itself is bin/java inside the runtime folder.
TEST(DetectJavaCommand, FindsTheMachinesJdkOnceWithItsSource) {
    pbtest::TempDir home;
    // A runtime of our own: a stand-in printing a version.
    const pbtest::JavaAnswer v21{"", "openjdk version \"21.0.3\""};
#ifdef _WIN32
    auto rt = pbtest::fake_java(home / "meta" / "runtimes", "java-runtime-delta", v21);
#else
    auto rt = pbtest::fake_java(home / "meta/runtimes/java-runtime-delta/bin", "java", v21);
#endif
    const auto& jdk = pbtest::jdk17();
    // JAVA_HOME and the head of PATH both lead to the same JDK, so that JDK must come back once,
    // credited to JAVA_HOME rather than PATH.
    auto reply = pbtest::call_cmd({home.path(), {}, {{"JAVA_HOME", jdk.string()},
                                                    {"PATH", (jdk / "bin").string() + kPathSeparator + kSystemPath}}},
                                  "detect_java");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    int jdk17 = 0;
    bool ours = false;
    // Starting at the largest value lets the first entry pass; every later major must be no larger
    // than the one before, so the list must run from newest to oldest.
    uint32_t last_major = UINT32_MAX;
    for (const auto& j : reply["ok"]) {
        EXPECT_LE(j["major"].get<uint32_t>(), last_major);
        last_major = j["major"].get<uint32_t>();
        std::error_code ec;
        // Paths are compared after resolution, since the same file can be spelled in more ways
        // than one; the error_code overload returns an empty path instead of throwing for an entry
        // that cannot be resolved.
        if (fs::canonical(j["path"].get<std::string>(), ec) == fs::canonical(pbtest::java_in(jdk))) {
            ++jdk17;
            EXPECT_EQ(j["source"], "JAVA_HOME");
            // The reported path is the JAVA_HOME spelling itself, not its canonical form.
            EXPECT_EQ(j["path"], pbtest::java_in(jdk).string());
            EXPECT_EQ(j["major"], 17);
        }
        if (j["path"] == rt.string()) {
            ours = true;
            EXPECT_EQ(j["source"], "Pebblehorn runtime");
        }
    }
    // Exactly one entry for the JDK, so the PATH route to it was not listed a second time.
    EXPECT_EQ(jdk17, 1);
    EXPECT_TRUE(ours);
}

// JAVA_HOME names a folder that does not exist and PATH names a missing folder, so no entry may be
// credited to JAVA_HOME.
TEST(DetectJavaCommand, JavaHomeWithoutJavaAddsNothing) {
    pbtest::TempDir home;
    auto reply = pbtest::call_cmd({home.path(), {}, {{"JAVA_HOME", (home / "nowhere").string()}, {"PATH", (home / "nonexistent").string()}}},
                                  "detect_java");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    for (const auto& j : reply["ok"]) EXPECT_NE(j["source"], "JAVA_HOME");
}

// A missing file, a folder and a non-Java program all give the same text; an empty argument object
// fails on argument parsing instead. value("err", "") gives an empty string for an ok reply, so an
// unexpected success fails the comparison.
TEST(TestJavaCommand, ExactTexts) {
    pbtest::TempDir home;
    struct Case { Json args; std::string err; };
    std::vector<Case> cases = {
        {Json({{"path", (home / "absent/java").string()}}), "That file is not a working Java executable"},
        {Json({{"path", home.path().string()}}), "That file is not a working Java executable"},
        {Json({{"path", kNotJava}}), "That file is not a working Java executable"},
        {Json::object(), "invalid args `path` for command `test_java`: command test_java missing required key path"},
    };
    for (const auto& c : cases) {
        auto reply = pbtest::call_cmd({home.path()}, "test_java", c.args);
        EXPECT_EQ(reply.value("err", ""), c.err) << c.args.dump();
    }
    // The JDK's own java passes, is credited as "Custom" and reports major 17.
    auto ok = pbtest::call_cmd({home.path()}, "test_java", Json({{"path", pbtest::java_in(pbtest::jdk17()).string()}}));
    ASSERT_TRUE(ok.contains("ok")) << ok.dump();
    EXPECT_EQ(ok["ok"]["source"], "Custom");
    EXPECT_EQ(ok["ok"]["major"], 17);
}

// Windows compares names regardless of case: one java.exe reached through
// JAVA_HOME written in lower case and PATH written in upper case is one
// installation, listed once.
TEST(DetectJavaCommand, OneJavaSpelledInOtherCasesIsListedOnce) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux file names differ by case";
#else
    pbtest::TempDir home;
    const auto& jdk = pbtest::jdk17();
    // Rewrites each character through the given function; the unsigned char cast keeps bytes above
    // 127 from reaching tolower or toupper as negative values.
    auto spelled = [](const fs::path& p, int (*to)(int)) {
        std::string s = p.string();
        for (auto& c : s) c = static_cast<char>(to(static_cast<unsigned char>(c)));
        return s;
    };
    auto reply = pbtest::call_cmd(
        {home.path(), {}, {{"JAVA_HOME", spelled(jdk, ::tolower)}, {"PATH", spelled(jdk / "bin", ::toupper)}}},
        "detect_java");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    std::vector<std::string> sources;
    for (const auto& j : reply["ok"])
        if (j["major"] == 17) sources.push_back(j["source"]);
    EXPECT_EQ(sources, std::vector<std::string>{"JAVA_HOME"}) << reply.dump();
#endif
}
