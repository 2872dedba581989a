// The watcher of a program (platform/watch.hpp), through a program watched from
// its start (tests/support/programs/watch_probe.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/testing.hpp"

using namespace pb::platform;
using namespace std::chrono_literals;

namespace {

struct Ended {
    ExitStatus status;
    std::string out;
};

std::string read_out(Child& c) {
    std::string s;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(c.out().get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return s;
        s.append(buf, static_cast<size_t>(n));
    }
}

Child start_probe(const std::string& program, std::vector<std::string> args) {
    SpawnOptions o;
    o.args = std::move(args);
    auto c = spawn(program, o);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().to_string());
    return std::move(c).value();
}

Ended run_probe(std::vector<std::string> args) {
    Child c = start_probe(PB_WATCH_PROBE, std::move(args));
    std::string out = read_out(c);
    auto st = c.wait_exit(60s);
    EXPECT_TRUE(st.ok() && st->has_value());
    return {st.ok() && st->has_value() ? **st : ExitStatus{}, out};
}

// The probe's own child: the pid it prints once it waits.
int watched_pid(Child& watcher) {
    std::string line;
    char ch = 0;
    while (::read(watcher.out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
    return line.empty() ? -1 : std::stoi(line);
}

// Gone, or ended and left for whoever reaps orphans.
bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    return all.empty() || (close != std::string::npos && all.compare(close + 2, 1, "Z") == 0);
}

bool ends_within(int pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

TEST(WatchedProgram, EndsAsItsChildEndedAndTellsOnlyOfACrash) {
    const std::string cut(3999, 'a');
    struct Case {
        std::vector<std::string> args;
        int code, signal;
        std::string told;
    };
    const std::string trap = std::to_string(SIGTRAP), segv = std::to_string(SIGSEGV);
    for (const auto& c : {
             Case{{"exit", "0"}, 0, 0, ""},
             Case{{"exit", "3", "a note"}, 3, 0, ""},
             Case{{"signal", trap, "starting", "the page could not be started"}, 1, 0,
                  "crashed by 5 (Trace/breakpoint trap) after the note \"the page could not be started\"\n"},
             Case{{"signal", segv}, 1, 0, "crashed by 11 (Segmentation fault) after the note \"\"\n"},
             // An empty note takes the place of the one before.
             Case{{"signal", std::to_string(SIGABRT), "starting", ""}, 1, 0,
                  "crashed by 6 (Aborted) after the note \"\"\n"},
             // The first 4,000 bytes, cut before a character that does not fit whole.
             Case{{"signal", trap, cut + "é and more"}, 1, 0,
                  "crashed by 5 (Trace/breakpoint trap) after the note \"" + cut + "\"\n"},
             // A child asked to end: the watcher ends the same way, without a word.
             Case{{"signal", std::to_string(SIGTERM), "starting"}, -1, SIGTERM, ""},
             Case{{"signal", std::to_string(SIGINT)}, -1, SIGINT, ""},
             Case{{"signal", std::to_string(SIGHUP)}, -1, SIGHUP, ""},
             // Killed outright (a Force Quit): ended on purpose, not a crash.
             Case{{"signal", std::to_string(SIGKILL), "starting"}, -1, SIGKILL, ""},
         }) {
        const Ended e = run_probe(c.args);
        EXPECT_EQ(e.status.code, c.code) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(e.status.signal, c.signal) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(e.out, c.told) << c.args[0] << " " << c.args[1];
    }
}

// Ctrl+C reaches a terminal's whole process group; `kill` reaches only the
// process it names. Either way both processes end, by the signal asked for.
TEST(WatchedProgram, AnEndRequestToTheWatcherEndsBothByIt) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Child watcher = start_probe(PB_WATCH_PROBE, {"wait", "0", "starting"});
        const int child = watched_pid(watcher);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(watcher.send_signal(sig).ok());
        auto st = watcher.wait_exit(60s);
        ASSERT_TRUE(st.ok() && st->has_value());
        EXPECT_EQ((*st)->signal, sig) << strsignal(sig);
        EXPECT_TRUE(ends_within(child, 30s)) << strsignal(sig);
    }
}

// The watcher passes an end request on: a program that ends in its own way
// when asked (a window closes as by its Close) gets to, and the watcher then
// ends by the request.
TEST(WatchedProgram, AnEndRequestToTheWatcherIsPassedOnToTheChild) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Child watcher = start_probe(PB_WATCH_PROBE, {"ends", "0"});
        const int child = watched_pid(watcher);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(watcher.send_signal(sig).ok());
        EXPECT_EQ(read_out(watcher), "asked to end by " + std::to_string(sig) + "\n") << strsignal(sig);
        auto st = watcher.wait_exit(60s);
        ASSERT_TRUE(st.ok() && st->has_value());
        EXPECT_EQ((*st)->signal, sig) << strsignal(sig);
        EXPECT_TRUE(ends_within(child, 30s)) << strsignal(sig);
    }
}

TEST(WatchedProgram, TheChildGoesWithAWatcherThatIsKilled) {
    Child watcher = start_probe(PB_WATCH_PROBE, {"wait", "0"});
    const int child = watched_pid(watcher);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(watcher.kill().ok());
    EXPECT_TRUE(ends_within(child, 30s));
}

// A program started with children's ends ignored would have its child
// reaped by the system, unseen.
TEST(WatchedProgram, AWatcherStartedWithChildrensEndsIgnoredStillSeesHowItsChildEnded) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string told;
    };
    for (const auto& c : {Case{{"exit", "3"}, 3, ""},
                          Case{{"signal", "5", "note"}, 1,
                               "crashed by 5 (Trace/breakpoint trap) after the note \"note\"\n"}}) {
        std::vector<std::string> args = {"--ignore-signal=CHLD", PB_WATCH_PROBE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child env = start_probe("/usr/bin/env", args);
        EXPECT_EQ(read_out(env), c.told) << c.args[0];
        auto st = env.wait_exit(60s);
        ASSERT_TRUE(st.ok() && st->has_value());
        EXPECT_EQ((*st)->code, c.code) << c.args[0];
    }
}

namespace {
// The processes whose parent is `pid`.
std::vector<int> children_of(int pid) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(all.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid) found.push_back(std::stoi(name));
    }
    return found;
}
} // namespace

// A program that restarts itself (its update), from any thread, is started
// again by its watcher in the watcher's place: afterwards one watcher, the
// process that was started, watches one child, and the watcher's end is the
// child's.
TEST(WatchedProgram, ARestartedProgramIsWatchedByTheSameWatcherAlone) {
    pbtest::TempDir tmp;
    const std::string count = (tmp.path() / "restarts").string();
    Child watcher = start_probe(PB_WATCH_PROBE, {"restart", "2", count});
    std::string line;
    char ch = 0;
    while (::read(watcher.out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
    std::istringstream in(line);
    int child = 0, parent = 0;
    in >> child >> parent;
    ASSERT_GT(child, 0) << line;
    EXPECT_EQ(pbtest::read_file(count), "2");
    EXPECT_EQ(parent, watcher.pid());
    EXPECT_EQ(children_of(watcher.pid()), std::vector<int>{child});
    EXPECT_EQ(children_of(child), std::vector<int>{});
    ASSERT_TRUE(watcher.send_signal(SIGTERM).ok());
    auto st = watcher.wait_exit(60s);
    ASSERT_TRUE(st.ok() && st->has_value());
    EXPECT_EQ((*st)->signal, SIGTERM);
    EXPECT_TRUE(ends_within(child, 30s));
}
