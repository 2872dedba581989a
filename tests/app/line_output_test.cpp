#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/line_output.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "platform/self_exe.hpp"

using pb::app::LineWriter;
using namespace std::chrono_literals;

namespace {

// A pipe whose read end a test drains by itself.
struct Pipe {
    Pipe() {
        EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0);
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    // Everything readable right now, without waiting.
    std::string available() {
        std::string out;
        int flags = ::fcntl(fd[0], F_GETFL);
        ::fcntl(fd[0], F_SETFL, flags | O_NONBLOCK);
        char buf[65536];
        for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::fcntl(fd[0], F_SETFL, flags);
        return out;
    }
    // Everything until the write end is closed.
    std::string read_to_end() {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    void close_write_end() {
        ::close(fd[1]);
        fd[1] = -1;
    }
    int fd[2] = {-1, -1};
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "the output ends inside a line";
    return out;
}

} // namespace

// Several senders at once, lines of every length up to a few pipes' worth,
// a reader slower than the senders: every line arrives whole, once, and each
// sender's lines in the order it sent them.
TEST(LineWriter, LinesFromManySendersArriveWholeAndInOrder) {
    Pipe pipe;
    std::string got;
    std::thread reader([&] { got = pipe.read_to_end(); });
    const int senders = 4, per_sender = 20000;
    {
        LineWriter out(pipe.fd[1]);
        std::vector<std::thread> threads;
        for (int t = 0; t < senders; ++t)
            threads.emplace_back([&out, t] {
                for (int i = 0; i < per_sender; ++i) {
                    std::string n = std::to_string(i);
                    // Mostly short lines, now and then one longer than a pipe holds.
                    std::string pad(i % 5000 == 0 ? 100000 : i % 97, 'x');
                    out.write_line({std::to_string(t), ":", n, ":", pad});
                }
            });
        for (auto& th : threads) th.join();
        out.flush();
    }
    pipe.close_write_end();
    reader.join();

    auto lines = split_lines(got);
    ASSERT_EQ(lines.size(), size_t(senders * per_sender));
    std::vector<int> next(senders, 0);
    for (const auto& l : lines) {
        size_t a = l.find(':'), b = l.find(':', a + 1);
        ASSERT_NE(b, std::string::npos) << l.substr(0, 40);
        int t = std::stoi(l.substr(0, a)), i = std::stoi(l.substr(a + 1, b - a - 1));
        ASSERT_EQ(i, next[t]) << "sender " << t;
        ++next[t];
        EXPECT_EQ(l.size() - b - 1, size_t(i % 5000 == 0 ? 100000 : i % 97));
    }
}

// flush returns once what was handed over is in the pipe; after close a line
// is dropped at once, never half written (what the runner relies on at exit
// and before it restarts itself).
TEST(LineWriter, FlushWritesEverythingAndCloseDropsLaterLines) {
    Pipe pipe;
    LineWriter out(pipe.fd[1]);
    out.write_line(R"({"id":1,"ok":null})");
    out.write_line({R"({"event":"pb:game-log","payload":)", R"({"line":"a"})", "}"});
    out.flush();
    EXPECT_EQ(pipe.available(), "{\"id\":1,\"ok\":null}\n{\"event\":\"pb:game-log\",\"payload\":{\"line\":\"a\"}}\n");
    out.flush(); // nothing pending: returns at once
    out.write_line("last");
    out.close();
    out.write_line("after the end");
    out.flush();
    EXPECT_EQ(pipe.available(), "last\n");
}

// flush and close wait for the batch the writer's thread has already taken
// and is still writing, not only for lines not taken yet: the thread is held
// inside its write until the test lets it go.
TEST(LineWriter, FlushAndCloseWaitForTheBatchBeingWritten) {
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "flush");
        std::promise<void> entered, release;
        std::shared_future<void> go = release.get_future().share();
        std::atomic<bool> held{false}, written{false};
        Pipe pipe;
        LineWriter out(pipe.fd[1], [&](pb::os::NativeHandle fd, std::string_view data) {
            if (!held.exchange(true)) {
                entered.set_value();
                go.wait();
            }
            pb::Status st = pb::fs::write_all(fd, data);
            written = true;
            return st;
        });
        out.write_line("taken");
        entered.get_future().wait(); // the batch is taken: nothing is pending any more
        auto waiter = std::async(std::launch::async, [&] {
            closing ? out.close() : out.flush();
            return written.load();
        });
        EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout) << "returned while the batch was being written";
        release.set_value();
        EXPECT_TRUE(waiter.get()) << "returned before the batch was written";
        EXPECT_EQ(pipe.available(), "taken\n");
    }
}

// A reader that stops reading holds senders back once the writer holds its
// limit (memory stays bounded, as with a full pipe before); nothing is lost
// when it reads again.
TEST(LineWriter, AReaderThatDoesNotReadHoldsSendersBack) {
    Pipe pipe;
    LineWriter out(pipe.fd[1]);
    const std::string line(1000, 'y');
    const size_t lines = (LineWriter::kMaxBuffered + (1u << 20)) / line.size() * 3; // well past pipe + limit
    std::atomic<size_t> sent{0};
    auto sender = std::async(std::launch::async, [&] {
        for (size_t i = 0; i < lines; ++i, ++sent) out.write_line(line);
    });
    EXPECT_EQ(sender.wait_for(300ms), std::future_status::timeout) << "the sender should be waiting";
    EXPECT_LT(sent.load(), lines);
    std::string got;
    std::thread reader([&] { got = pipe.read_to_end(); });
    sender.get();
    out.flush();
    pipe.close_write_end();
    reader.join();
    EXPECT_EQ(got.size(), lines * (line.size() + 1));
    EXPECT_EQ(got.find_first_not_of("y\n"), std::string::npos);
}

// Events as lines: the payload text as given, the name quoted, one line each.
TEST(LineWriter, EventLinesCarryTheNameAndPayload) {
    Pipe pipe;
    LineWriter out(pipe.fd[1]);
    pb::app::EventLines events(out);
    events.emit("pb:progress", pb::Json({{"id", "launch-1"}, {"stage", "Starting \"Minecraft\""}}));
    events.emit_text("pb:game-log", R"({"instance":"x","line":"a\tb","stream":"out"})");
    out.flush();
    auto lines = split_lines(pipe.available());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(pb::Json::parse(lines[0]),
              pb::Json({{"event", "pb:progress"}, {"payload", {{"id", "launch-1"}, {"stage", "Starting \"Minecraft\""}}}}));
    EXPECT_EQ(lines[1], R"({"event":"pb:game-log","payload":{"instance":"x","line":"a\tb","stream":"out"}})");
}

// A program restarting itself (after a self-update) writes out its buffered
// lines first: the new program replaces this one with its threads and memory.
TEST(LineWriter, ARestartWritesOutWhatIsBufferedFirst) {
    Pipe pipe;
    const int lines = 20000;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static LineWriter* out = new LineWriter(pipe.fd[1]);
        pb::platform::set_before_restart([] { out->flush(); });
        for (int i = 0; i < lines; ++i) out->write_line({"line ", std::to_string(i)});
        (void)pb::platform::restart_self("/bin/true"); // returns only when that fails
        std::_Exit(1);
    }
    pipe.close_write_end();
    // Read only once the child is done sending: more than the pipe holds is
    // then still buffered when it restarts.
    std::this_thread::sleep_for(200ms);
    std::string got = pipe.read_to_end();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto got_lines = split_lines(got);
    ASSERT_EQ(got_lines.size(), size_t(lines));
    EXPECT_EQ(got_lines.back(), "line " + std::to_string(lines - 1));
}
