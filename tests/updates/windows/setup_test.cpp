// The Windows update installer's own cases: its arguments, the wait for the
// program it updates, and the files it writes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "platform/process.hpp"
#include "setup.hpp"
#include "support/testing.hpp"

namespace setup_test {

namespace fs = std::filesystem;
using pb::winsetup::PayloadFile;
using namespace pb::platform::setup;

// A process id that no process has (Windows ids are multiples of 4, far below this).
const std::string kNoProcess = "4294967292";

// Holds the exit code run returned and every line it reported, in the order reported.
struct Outcome {
    int code = -1;
    std::vector<std::string> said;
};

// The callback appends each reported line to the outcome. The bound limits how long run waits for
// the process, and the 300 ms failure below shows it in a message.
Outcome run_setup(const std::vector<std::string>& args, const std::vector<PayloadFile>& files,
                  std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    Outcome o;
    o.code = pb::winsetup::run(args, files, [&](const std::string& line) { o.said.push_back(line); }, bound);
    return o;
}

// The names are sorted so that comparisons do not depend on the order the directory is listed in.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(pb::fs::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace setup_test

// to_arguments writes /passive, /wait, /dir, then /restart followed by the program's arguments as
// they are. "/passive" and "" after /restart parse back as restart arguments, not as switches.
TEST(WindowsSetup, TheArgumentsRoundTrip) {
    using namespace setup_test;
    Request r;
    r.wait_pid = 4242;
    r.dir = pb::fs::path_from_utf8("C:\\Program Files\\Pebblehorn Ä");
    r.restart = true;
    r.restart_args = {"--home", "C:\\a b", "/passive", ""};
    auto args = to_arguments(r);
    EXPECT_EQ(args, (std::vector<std::string>{"/passive", "/wait", "4242", "/dir", "C:\\Program Files\\Pebblehorn Ä",
                                              "/restart", "--home", "C:\\a b", "/passive", ""}));
    auto back = parse_arguments(args);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->wait_pid, 4242);
    EXPECT_EQ(back->dir, r.dir);
    EXPECT_TRUE(back->restart);
    EXPECT_EQ(back->restart_args, r.restart_args);
    // With restart off, no /restart is written, and parsing leaves restart_args empty.
    r.restart = false;
    back = parse_arguments(to_arguments(r));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->restart);
    EXPECT_TRUE(back->restart_args.empty());
}

// /passive is checked first, so the second case reports it though /wait and /dir are fine. A pid
// of 0, a non-number or one too large for a process id, a missing or relative /dir and an unknown
// switch are all refused.
TEST(WindowsSetup, BadArgumentsDoNothing) {
    using namespace setup_test;
    pbtest::TempDir tmp;
    const std::string dir = pb::fs::path_to_utf8(tmp.path());
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "only passive installs are supported: /passive is required"},
        {{"/wait", kNoProcess, "/dir", dir}, "only passive installs are supported: /passive is required"},
        {{"/passive", "/dir", dir}, "/wait is required"},
        {{"/passive", "/wait", kNoProcess}, "/dir is required"},
        {{"/passive", "/wait", "x1", "/dir", dir}, "/wait needs a process id, not \"x1\""},
        {{"/passive", "/wait", "0", "/dir", dir}, "/wait needs a process id, not \"0\""},
        {{"/passive", "/wait", "99999999999", "/dir", dir}, "/wait needs a process id, not \"99999999999\""},
        {{"/passive", "/wait", kNoProcess, "/dir"}, "/dir needs a value"},
        {{"/passive", "/wait", kNoProcess, "/dir", "pebblehorn"}, "/dir needs a full path, not \"pebblehorn\""},
        {{"/quiet", "/wait", kNoProcess, "/dir", dir}, "unknown argument \"/quiet\""},
    };
    for (const auto& c : cases) {
        // A payload is passed so that the empty folder afterwards proves the arguments were
        // refused before anything was written.
        auto o = run_setup(c.args, {{"app.exe", "new"}});
        EXPECT_EQ(o.code, kBadArguments) << c.error;
        EXPECT_EQ(o.said, std::vector<std::string>{c.error});
        EXPECT_TRUE(fs::is_empty(tmp.path())) << c.error;
    }
}

// kNoProcess makes the wait end at once. settings.json is not in the payload and is kept, while
// helper.dll is new and gets created.
TEST(WindowsSetup, InstallsEachFileOverTheOldOneOnceTheProgramHasEnded) {
    using namespace setup_test;
    pbtest::TempDir tmp;
    pbtest::write_file(tmp / "app.exe", "old build");
    pbtest::write_file(tmp / "settings.json", "{}");
    // Switches are read without regard to case.
    auto o = run_setup({"/Passive", "/WAIT", kNoProcess, "/dir", pb::fs::path_to_utf8(tmp.path())},
                       {{"app.exe", "new build"}, {"helper.dll", "helper"}});
    EXPECT_EQ(o.code, kInstalled);
    EXPECT_EQ(pbtest::read_file(tmp / "app.exe"), "new build");
    EXPECT_EQ(pbtest::read_file(tmp / "helper.dll"), "helper");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"app.exe", "helper.dll", "settings.json"}));
    // One "installed" line follows for each payload file, in payload order, after the two lines
    // about the wait.
    EXPECT_EQ(o.said, (std::vector<std::string>{"waiting for process " + kNoProcess + " to end", "process " + kNoProcess + " ended",
                                                "installed " + pb::fs::path_to_utf8(tmp / "app.exe"),
                                                "installed " + pb::fs::path_to_utf8(tmp / "helper.dll")}));
}

TEST(WindowsSetup, FailuresChangeNothingThatWasNotInstalled) {
    using namespace setup_test;
    pbtest::TempDir tmp;
    pbtest::write_file(tmp / "app.exe", "old build");
    const std::string dir = pb::fs::path_to_utf8(tmp.path());
    const std::string missing = pb::fs::path_to_utf8(tmp / "gone");
    // This test's own process is used as a process that will not end within the 300 ms bound.
    const std::string self = std::to_string(pb::fs::process_id());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string last_line;
        std::string app_after;
    } cases[] = {
        // The folder must be there: the installer makes no new installation.
        {{"/passive", "/wait", kNoProcess, "/dir", missing}, kInstallFailed,
         "the program folder " + missing + " does not exist", "old build"},
        // This test's own process does not end within the bound.
        {{"/passive", "/wait", self, "/dir", dir}, kStillRunning,
         "process " + self + " did not end within 300 ms; nothing was installed", "old build"},
        // Installed, but what it installed is no program Windows can start.
        {{"/passive", "/wait", kNoProcess, "/dir", dir, "/restart", "--flag"}, kRestartFailed,
         "starting " + pb::fs::path_to_utf8(tmp / "app.exe") + ": ", "not a program"},
    };
    for (const auto& c : cases) {
        // The payload is text, so an install succeeds, but restarting it fails.
        auto o = run_setup(c.args, {{"app.exe", "not a program"}}, std::chrono::milliseconds(300));
        EXPECT_EQ(o.code, c.code) << c.last_line;
        ASSERT_FALSE(o.said.empty());
        // Only the start of the last line is compared, so the system text in the restart case does
        // not matter.
        EXPECT_EQ(o.said.back().substr(0, c.last_line.size()), c.last_line);
        // app.exe is unchanged in the first two cases; in the restart case it holds the payload,
        // because the install had already finished.
        EXPECT_EQ(pbtest::read_file(tmp / "app.exe"), c.app_after) << c.last_line;
        // No extra file is left in the folder by any of the failures.
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"app.exe"}) << c.last_line;
    }
}

// The installer is started by the process it waits for, so that process is
// older than the installer: a younger one with the id got it once the one
// meant had ended, and is not waited for.
TEST(WindowsSetup, AProcessYoungerThanTheInstallerIsNotTheOneItWaitsFor) {
    using namespace setup_test;
    pbtest::TempDir tmp;
    pb::platform::SpawnOptions o;
    o.args = {"sleep", "60000"};
    o.out = o.err = pb::platform::Stream::Null;
    // The child starts after this process, which runs the installer code, so it is younger, and
    // run must install without waiting for it to end.
    auto child = pb::platform::spawn(pb::fs::path_from_utf8(PB_WIN_CHILD), o);
    ASSERT_TRUE(child) << child.error().to_string();
    auto out = run_setup({"/passive", "/wait", std::to_string(child->pid()), "/dir", pb::fs::path_to_utf8(tmp.path())},
                         {{"app.exe", "new build"}}, std::chrono::seconds(30));
    EXPECT_EQ(out.code, kInstalled) << (out.said.empty() ? "" : out.said.back());
    EXPECT_EQ(pbtest::read_file(tmp / "app.exe"), "new build");
    // Ends the child so that it does not outlive the test.
    EXPECT_TRUE(child->kill());
}
