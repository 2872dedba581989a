// Child processes on Windows: argument quoting seen by a real child, working
// folder, environment, pipes, exit codes, stops of the whole tree, captures.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support.hpp"

using namespace pb::platform;
using namespace std::chrono_literals;
using pb::test_win::child_program;
using pb::test_win::process_alive;

namespace {

// Reads until ReadFile fails or reports zero bytes, which on a pipe happens once every writer has
// closed it; the UniqueFd value is cast straight to a HANDLE, so on this platform it holds one.
std::string read_all(UniqueFd& fd) {
    std::string out;
    char buf[4096];
    HANDLE h = reinterpret_cast<HANDLE>(fd.get());
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    return out;
}

// Runs the helper program with the given arguments and captures its output, with a 30-second limit
// and at most 1u << 20 = 1,048,576 bytes kept. On failure it records the error text and returns an
// empty Captured, so the caller's later checks fail instead of dereferencing an error.
Captured run(std::vector<std::string> args, SpawnOptions o = {}) {
    o.args = std::move(args);
    auto c = capture(child_program(), std::move(o), CaptureLimits{30s, 1u << 20, false});
    EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
    return c ? *c : Captured{};
}

} // namespace

TEST(WindowsProcess, TheChildReadsBackEveryArgumentExactly) {
    std::vector<std::string> args = {"plain",
                                     "",
                                     "two words",
                                     "tab\there",
                                     "say \"hi\"",
                                     "C:\\Program Files\\",
                                     "a\\\\\"b",
                                     "trailing\\\\",
                                     "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87",
                                     "-Dpebblehorn.cosmetics=C:\\Users\\J\xc3\xbcrgen\\w.json"};
    // The first argument selects the helper's mode; in "args" mode it prints each remaining
    // argument on its own line, so the expected text is each argument followed by "\n".
    std::vector<std::string> with_mode = {"args"};
    with_mode.insert(with_mode.end(), args.begin(), args.end());
    auto c = run(with_mode);
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.exit_code, 0);
}

TEST(WindowsProcess, WorkingFolderAndEnvironmentReachTheChild) {
    pb::test_win::TempDir dir(L"cwd \u00e9\u4e2d");
    SpawnOptions o;
    o.cwd = dir.path();
    // The non-ASCII folder name checks that the working folder reaches the child intact; the child
    // prints it with no line ending, since the comparison is exact.
    EXPECT_EQ(run({"cwd"}, o).out, reinterpret_cast<const char*>(dir.path().u8string().c_str()));

    // Set in this process so that spawned children inherit it unless SpawnOptions overrides it.
    SetEnvironmentVariableW(L"PB_TEST_VAR", L"old");
    SpawnOptions e;
    e.env_set = {{"pb_test_var", "new \xc3\xa9"}, {"PB_OTHER", "x"}};
    EXPECT_EQ(run({"env", "PB_TEST_VAR"}, e).out, "new \xc3\xa9"); // names compare without case
    EXPECT_EQ(run({"env", "PB_OTHER"}, e).out, "x");
    EXPECT_EQ(run({"env", "PB_TEST_VAR"}).out, "old"); // the launcher's own environment is inherited
    // A null value deletes the variable, so later tests do not inherit it.
    SetEnvironmentVariableW(L"PB_TEST_VAR", nullptr);
}

TEST(WindowsProcess, InputPipeOutputStreamsAndExitCodes) {
    SpawnOptions o;
    o.args = {"stdin"};
    o.in = Stream::Pipe;
    auto child = spawn(child_program(), o);
    ASSERT_TRUE(child) << child.error().to_string();
    // 3u << 20 is 3,145,728 bytes, so feed_stdin must keep writing while the child drains the
    // pipe.
    std::string data(3u << 20, 'd'); // far more than the pipe holds
    EXPECT_TRUE(child->feed_stdin(data, 30s));
    // The child prints the number of bytes it read, and read_all returns only once the child
    // closes its output.
    EXPECT_EQ(read_all(child->out()), std::to_string(data.size()));
    auto status = child->wait_exit();
    // The outer check is that waiting did not fail; the inner one is that the child had actually
    // ended.
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->code, 0);

    // In "exit" mode the child writes "out" to standard output and "err" to standard error, then
    // exits with the given code.
    auto c = run({"exit", "42"});
    EXPECT_EQ(c.out, "out");
    EXPECT_EQ(c.err, "err");
    EXPECT_EQ(c.exit_code, 42);
}

TEST(WindowsProcess, WaitLimitsAndStartFailures) {
    SpawnOptions o;
    o.args = {"sleep", "60000"};
    auto child = spawn(child_program(), o);
    ASSERT_TRUE(child);
    // The child sleeps for far longer than 50 ms, so the wait succeeds but holds no status.
    auto early = child->wait_exit(50ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    EXPECT_GT(child->pid(), 0);
    EXPECT_TRUE(child->send_signal(SIGTERM));
    auto status = child->wait_exit(30s);
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE(child->exited());
    EXPECT_TRUE(child->send_signal(SIGTERM)); // a no-op once it has ended

    // Error 2 is the Windows file-not-found code.
    auto missing = spawn(child_program().parent_path() / "no-such-program.exe", SpawnOptions{});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("os error 2"), std::string::npos) << missing.error().to_string();
    SpawnOptions nul;
    // A 3-byte argument with an embedded NUL, which a Windows command line cannot carry; spawn is
    // expected to refuse it.
    nul.args = {std::string("a\0b", 3)};
    EXPECT_FALSE(spawn(child_program(), nul));
}

TEST(WindowsProcess, AStopOfTheWholeSessionEndsWhatTheChildStarted) {
    pb::test_win::TempDir dir(L"tree");
    auto pid_file = dir.path() / "pid";
    SpawnOptions o;
    // In "tree" mode the child starts a process of its own and writes that process's id to the
    // given file.
    o.args = {"tree", reinterpret_cast<const char*>(pid_file.u8string().c_str())};
    auto child = spawn(child_program(), o);
    ASSERT_TRUE(child);
    DWORD grandchild = 0;
    // Polled, because the file may not exist yet or may still be empty; a pid of 0 counts as not
    // yet written.
    ASSERT_TRUE(pb::test_win::eventually([&] {
        std::ifstream f(pid_file);
        return static_cast<bool>(f >> grandchild) && grandchild;
    }));
    ASSERT_TRUE(process_alive(grandchild));
    // The second argument extends the stop to what the child started, which the grandchild check
    // below depends on.
    EXPECT_TRUE(child->send_signal(SIGTERM, true));
    ASSERT_TRUE(child->wait_exit(30s));
    EXPECT_TRUE(pb::test_win::eventually([&] { return !process_alive(grandchild); }));
}

TEST(WindowsProcess, ADroppedHandleStopsItsChild) {
    DWORD pid = 0;
    {
        SpawnOptions o;
        o.args = {"sleep", "60000"};
        auto child = spawn(child_program(), o);
        ASSERT_TRUE(child);
        pid = static_cast<DWORD>(child->pid());
        ASSERT_TRUE(process_alive(pid));
    }
    // Checked at once, with no polling, so the child must already have ended by the time the
    // handle's destructor returns.
    EXPECT_FALSE(process_alive(pid));
}

TEST(WindowsProcess, FeedingInputEndsWithoutErrorWhenTheChildClosedItAndFailsAfterTheLimit) {
    SpawnOptions o;
    o.in = Stream::Pipe;
    o.args = {"closein", "500"};
    auto closed = spawn(child_program(), o);
    ASSERT_TRUE(closed);
    std::string data(1u << 20, 'x');
    // 1 MiB is written to a child that closes its input partway; the write must still end in
    // success.
    auto fed = closed->feed_stdin(data, 20s);
    EXPECT_TRUE(fed) << (fed ? "" : fed.error().to_string());

    // `o` still asks for an input pipe, so this child holds a pipe that fills and is never read.
    o.args = {"sleep", "60000"}; // holds its input open and never reads it
    auto stuck = spawn(child_program(), o);
    ASSERT_TRUE(stuck);
    auto start = std::chrono::steady_clock::now();
    auto late = stuck->feed_stdin(data, 300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().to_string(), "timed out writing to the program's input");
    // The write must give up near its 300 ms limit rather than wait out the child's long sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(WindowsProcess, CaptureBoundsTimeAndSize) {
    SpawnOptions o;
    o.args = {"flood", "300000"};
    // Only 1000 bytes are kept, yet exit code 0 shows the child ran to its end.
    auto big = capture(child_program(), o, CaptureLimits{30s, 1000, false});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->out.size(), 1000u);
    EXPECT_EQ(big->exit_code, 0);
    auto tail = capture(child_program(), o, CaptureLimits{30s, 1000, true});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->out.size(), 1000u);

    o.args = {"sleep", "60000"};
    auto start = std::chrono::steady_clock::now();
    // The 300 ms limit ends the capture long before the sleep would; a timed-out capture reports
    // exit code -1.
    auto slow = capture(child_program(), o, CaptureLimits{300ms, 1000, false});
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);
    EXPECT_EQ(slow->exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}
