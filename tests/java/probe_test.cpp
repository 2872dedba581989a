#include <gtest/gtest.h>

#include "java/detect.hpp"
#include "stand_in.hpp"
#include "support/testing.hpp"
#include "../mojang/test_home.hpp"

using namespace pb::java;
using pbtest::fake_java;
namespace fs = std::filesystem;

// Rules read off the table: a version beginning "1." takes its second number as the major
// (1.8.0_392 gives 8), any other takes its first; suffixes such as "-ea" or "+13" stay in the
// version string. A lone "1", a non-digit after "1.", an empty or letter-led version are refused,
// and 4294967296 is refused because it exceeds uint32_t while 4294967295 is accepted.
TEST(JavaVersionOutput, Table) {
    // want holds the expected version text and major, or nullopt where parsing must fail.
    struct Case { std::string text; std::optional<std::pair<std::string, uint32_t>> want; };
    std::vector<Case> cases = {
        {"java version \"1.8.0_392\"\nJava(TM) SE Runtime", {{"1.8.0_392", 8}}},
        {"openjdk version \"17.0.9\" 2023-10-17", {{"17.0.9", 17}}},
        {"openjdk version \"21\" 2023-09-19", {{"21", 21}}},
        {"openjdk version \"9-ea\"", {{"9-ea", 9}}},
        {"openjdk version \"21.0.2+13\"", {{"21.0.2+13", 21}}},
        {"openjdk version \"1\"", std::nullopt},
        {"openjdk version \"1._8\"", std::nullopt},
        {"openjdk version \"1.\"", std::nullopt},
        {"openjdk version \"\"", std::nullopt},
        {"openjdk version \"v17\"", std::nullopt},
        {"openjdk version \"4294967296.0\"", std::nullopt},
        {"openjdk version \"4294967295.0\"", {{"4294967295.0", 4294967295u}}},
        {"no version here", std::nullopt},
        {"only \"one quote", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_version_output(c.text);
        // ASSERT ends the case before r is dereferenced when the presence differs.
        ASSERT_EQ(r.has_value(), c.want.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(r->version, c.want->first);
            EXPECT_EQ(r->major, c.want->second);
        }
    }
}

TEST(JavaProbe, TheMachinesJdk) {
    auto r = probe_java(pbtest::java_in(pbtest::jdk17()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->major, 17u);
    // rfind with position 0 checks that the version starts with "17".
    EXPECT_EQ(r->version.rfind("17", 0), 0u);
}

TEST(JavaProbe, StderrComesBeforeStdout) {
    pbtest::TempDir dir;
    auto exe = fake_java(dir.path(), "java", {"out \"11.0.1\"", "err \"8\""});
    auto r = probe_java(exe);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "8");
}

// The file name holds shell syntax; had the name gone through a shell, touch would have made pwned
// or pwned2. The probe still reading 21 shows the file ran under its full name.
TEST(JavaProbe, RunsTheFileDirectlyNeverThroughAShell) {
    pbtest::TempDir dir;
    auto exe = fake_java(dir.path(), "java; touch pwned $(touch pwned2)", {"", "version \"21.0.1\""});
    auto r = probe_java(exe);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->major, 21u);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    // Checked in the current directory, where the command substitution would have run.
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(JavaProbe, AHangingProgramIsKilledAtItsLimit) {
    pbtest::TempDir dir;
    auto exe = fake_java(dir.path(), "java", {"", "version \"17\"", 60});
    auto r = probe_java(exe, std::chrono::milliseconds(300));
    EXPECT_FALSE(r);
}

// A missing file, a folder, a text file holding version text, a program printing "hello" with no
// version, and an empty path all give the same text.
TEST(TestJava, BadPathsGiveTheOneText) {
    pbtest::TempDir dir;
    pbtest::write_file(dir / "plain.txt", "openjdk version \"17\"");
    auto quiet = fake_java(dir.path(), "quiet", {"hello", ""});
    for (std::string p : {(dir / "absent").string(), dir.path().string(), (dir / "plain.txt").string(),
                          quiet.string(), std::string()}) {
        auto r = test_java(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().to_string(), "That file is not a working Java executable");
    }
    auto good = fake_java(dir.path(), "java", {"", "version \"1.8.0_392\""});
    // A NUL byte would cut the path short at the system call and probe another file.
    auto cut = test_java(good.string() + std::string(1, '\0') + "junk");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().to_string(), "That file is not a working Java executable");
    // A path with "/./" in it is accepted and reported exactly as given, not normalised.
    auto weird = good.parent_path().string() + "/./" + good.filename().string();
    auto r = test_java(weird);
    ASSERT_TRUE(r);
    // The JSON keys come in the order path, version, major, source, and test_java credits the
    // result to "Custom".
    EXPECT_EQ(pb::json::compact(to_json(*r)),
              R"({"path":)" + pb::json::compact(pb::Json(weird)) + R"(,"version":"1.8.0_392","major":8,"source":"Custom"})");
}

// Traced: broken and absent give nothing; a17 under PATH and its second name under System are one
// Java, kept with its first source; the rest sort by major descending, with the two 17s kept in
// candidate order, giving b21, a17, c17.
TEST(DetectJava, DeduplicatesBeforeProbingAndSortsStably) {
    pbtest::TempDir dir;
    auto a17 = fake_java(dir.path(), "a17", {"", "version \"17.0.1\""});
    auto b21 = fake_java(dir.path(), "b21", {"", "version \"21\""});
    auto c17 = fake_java(dir.path(), "c17", {"", "version \"17.0.2\""});
    auto broken = fake_java(dir.path(), "broken", {"nothing", ""});
    // A second name of a17: a link, or where Wine 8 makes none, another spelling.
    auto a17_again = dir / "a17-link";
    std::error_code no_link;
    // The error_code overload lets a failed link fall back to another spelling instead of
    // throwing.
    fs::create_symlink(a17, a17_again, no_link);
    if (no_link) a17_again = a17.parent_path() / "." / a17.filename();
    std::vector<Candidate> cands = {{broken, "JAVA_HOME"},   {a17, "PATH"},  {a17_again, "System"},
                                    {b21, "System"},         {c17, "Pebblehorn runtime"},
                                    {dir / "absent", "PATH"}};
    auto found = detect_java(cands);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, b21.string());
    EXPECT_EQ(found[1].path, a17.string());
    EXPECT_EQ(found[1].source, "PATH");
    EXPECT_EQ(found[2].path, c17.string());
    EXPECT_EQ(found[2].source, "Pebblehorn runtime");
}

TEST(DetectJava, AnEmptyJavaHomeAddsNoCandidate) {
    pbtest::test_home();
    const char* old = std::getenv("JAVA_HOME");
    // The environment is shared by the whole process, so the old value is kept and restored.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    pbtest::set_env("JAVA_HOME", "");
    auto candidates = java_candidates();
    // Restored before the checks, so a failing check cannot leave JAVA_HOME empty for later tests.
    if (saved) pbtest::set_env("JAVA_HOME", *saved);
    else pbtest::unset_env("JAVA_HOME");
    for (const auto& c : candidates) {
        EXPECT_NE(c.source, "JAVA_HOME") << c.path;
    }
}
