/*
 * Tests spawning, feeding, waiting on, signalling and capturing child programs, mostly through
 * `/bin/sh -c` scripts whose output the tests check exactly. `spawn` returns a `Child`, whose
 * `out()` descriptor is read to end of stream before `wait_exit` collects the status. `capture`
 * runs a program to its end under time and size limits. Each test owns its children, and a `Child`
 * leaving scope is expected to take its session down with it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/testing.hpp"

using namespace pb::platform;
using namespace std::chrono_literals;

namespace {

// Reads until `read` returns 0 (end of stream) or fails with anything other than EINTR, so it
// blocks until every writer of the pipe has closed it.
std::string read_all(UniqueFd& fd) {
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

Child sh(const std::string& script, SpawnOptions o = {}) {
    // With `-c`, the word after the script becomes `$0`, so any further arguments start at `$1`.
    o.args = {"-c", script, "sh"};
    auto c = spawn("/bin/sh", o);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().to_string());
    return std::move(c).value();
}

} // namespace

TEST(ChildProcess, ArgumentsFolderEnvironmentAndInputReachTheProgram) {
    pbtest::TempDir dir;
    SpawnOptions o;
    o.cwd = dir.path();
    o.env_set = {{"PB_PROBE", "a b'c"}, {"HOME", "/elsewhere"}};
    o.in = Stream::Pipe;
    // Each argument after `sh` is printed followed by `|`: "one two", then the empty one as a bare
    // `|`, then the backslash and quote verbatim. Then come the folder, the two variables, and the
    // fed input copied by `cat`.
    o.args = {"-c", R"(printf '%s|' "$@"; pwd; printf '%s\n' "$PB_PROBE" "$HOME"; cat)", "sh", "one two", "", "\\x\""};
    auto c = spawn("/bin/sh", o);
    ASSERT_TRUE(c.ok()) << c.error().to_string();
    ASSERT_TRUE(c->feed_stdin("from stdin", 5s).ok());
    std::string out = read_all(c->out());
    // Nothing follows "from stdin" because `cat` copies the fed bytes as given, with no added
    // newline.
    EXPECT_EQ(out, "one two||\\x\"|" + dir.path().string() + "\na b'c\n/elsewhere\nfrom stdin");
    auto st = c->wait_exit();
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->has_value());
    EXPECT_EQ((*st)->code, 0);
}

TEST(ChildProcess, ExitCodesSignalsAndWaitLimits) {
    Child a = sh("exit 7");
    auto st = a.wait_exit();
    ASSERT_TRUE(st.ok() && st->has_value());
    EXPECT_EQ((*st)->code, 7);
    EXPECT_EQ((*st)->signal, 0);
    // A second wait answers the same status.
    EXPECT_EQ((*a.wait_exit())->code, 7);
    // Signalling an ended child is harmless.
    EXPECT_TRUE(a.send_signal(SIGKILL).ok());

    // `exec` replaces the shell with `sleep`, so SIGTERM reaches `sleep` itself rather than a
    // shell waiting on it.
    Child b = sh("exec sleep 30");
    auto early = b.wait_exit(50ms);
    ASSERT_TRUE(early.ok());
    EXPECT_FALSE(early->has_value());
    ASSERT_TRUE(b.send_signal(SIGTERM).ok());
    auto late = b.wait_exit(20s);
    ASSERT_TRUE(late.ok() && late->has_value());
    // An end by signal reports code -1 together with the signal's number.
    EXPECT_EQ((*late)->code, -1);
    EXPECT_EQ((*late)->signal, SIGTERM);
}

TEST(ChildProcess, StartFailuresAreErrors) {
    EXPECT_FALSE(spawn("/nonexistent/program", {}).ok());
    SpawnOptions nul;
    // A 3-byte argument with a NUL inside cannot pass through exec's C strings, so `spawn` must
    // refuse it rather than cut it short.
    nul.args = {std::string("a\0b", 3)};
    EXPECT_FALSE(spawn("/bin/true", nul).ok());
    SpawnOptions bad_env;
    // A variable name holding `=` could not be told apart from its value in the environment block.
    bad_env.env_set = {{"A=B", "c"}};
    EXPECT_FALSE(spawn("/bin/true", bad_env).ok());
}

TEST(ChildProcess, ADroppedHandleKillsItsSession) {
    int pid, grandchild;
    {
        // `$!` prints the background sleep's pid, and `exec` keeps the watched pid on the
        // foreground sleep.
        Child c = sh("sleep 30 & echo $!; exec sleep 30");
        pid = c.pid();
        std::string line;
        char ch;
        while (::read(c.out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
        // The line is read one byte at a time, so nothing past the newline is taken from the pipe.
        grandchild = std::stoi(line);
    }
    // Signal 0 only probes for existence; a nonzero result means the pid is gone.
    EXPECT_NE(::kill(pid, 0), 0); // reaped, gone
    // The helper it left behind got SIGKILL too; give the system a moment to reap it via init.
    for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) ::usleep(10000);
    EXPECT_NE(::kill(grandchild, 0), 0);
}

TEST(ChildProcess, FeedingAProgramThatClosedItsInputNeitherFailsNorRaisesSigpipe) {
    SpawnOptions o;
    o.in = Stream::Pipe;
    // `exec 0<&-` closes the shell's read end, so writes to the pipe find no reader and the 4 MiB
    // (4 << 20) feed hits a broken pipe.
    Child c = sh("exec 0<&-; sleep 0.1", o);
    std::string big(4 << 20, 'x');
    EXPECT_TRUE(c.feed_stdin(big, 20s).ok());
    EXPECT_EQ((*c.wait_exit())->code, 0);
}

// A program that never reads its input holds the writer no longer than the
// limit, however much is left to write: the feed fails and says so.
TEST(ChildProcess, FeedingAProgramThatNeverReadsEndsAtTheLimit) {
    SpawnOptions o;
    o.in = Stream::Pipe;
    Child c = sh("exec sleep 600", o);
    std::string big(4 << 20, 'x'); // more than any pipe holds
    auto fed = c.feed_stdin(big, 300ms);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().to_string(), "timed out writing to the program's input");
    // The feed has failed, so the still-sleeping child is ended here before it is waited on.
    ASSERT_TRUE(c.kill(true));
    EXPECT_TRUE(c.wait_exit());
}

TEST(Capture, BoundsTimeAndSize) {
    struct Case {
        const char* name;
        std::string script;
        CaptureLimits limits;
        std::string out, err;
        int code;
        bool timed_out;
    };
    // The limits read as time limit, byte limit and whether to keep the tail. With 9 bytes and the
    // tail kept, 3000 copies of "abcdefghi" followed by "END" leave "defghiEND". With 4 bytes and
    // the head kept, "0123456789" leaves "0123".
    const Case cases[] = {
        {"both streams", "printf out; printf err >&2; exit 3", {10s, 100, false}, "out", "err", 3, false},
        {"head kept", "printf 0123456789", {10s, 4, false}, "0123", "", 0, false},
        {"tail kept", "i=0; while [ $i -lt 3000 ]; do printf abcdefghi; i=$((i+1)); done; printf END", {10s, 9, true},
         "defghiEND", "", 0, false},
        {"killed at its limit", "printf before; exec sleep 30", {200ms, 100, false}, "before", "", -1, true},
        // A helper left holding the pipes does not keep the capture waiting.
        {"left-behind helper", "sleep 30 & printf done", {20s, 100, false}, "done", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions o;
        // No `$0` word is passed, since none of these scripts reads its arguments.
        o.args = {"-c", c.script};
        auto r = capture("/bin/sh", o, c.limits);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
        EXPECT_EQ(r->exit_code, c.code);
        EXPECT_EQ(r->timed_out, c.timed_out);
    }
}
