// Event lines sent from threads that end (a game's output pumps, a pool
// thread that ran a command), on both systems.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "app/line_output.hpp"
#include "support/heap_watch.hpp"

namespace {

// A thread that sent events and ended leaves nothing of its own to be freed
// at its end, where it could free another thread's memory.
TEST(EventLines, ThreadsThatSendEventsAndEndLeaveOtherThreadsMemoryAlone) {
    std::mutex m;
    std::string written;
    pb::app::LineWriter out(pb::os::kNoHandle, [&](pb::os::NativeHandle, std::string_view data) -> pb::Status {
        std::lock_guard g(m);
        written += data;
        return {};
    });
    pb::app::EventLines events(out);
    const int rounds = 300;
    {
        pbtest::HeapWatch watch;
        pbtest::on_threads_that_end(rounds, [&] {
            events.emit_text("pb:game-log", R"({"instance":"a","line":"x","stream":"out"})");
        });
        EXPECT_EQ(watch.damaged(), 0u);
    }
    out.flush();
    const std::string line = R"({"event":"pb:game-log","payload":{"instance":"a","line":"x","stream":"out"}})" "\n";
    std::lock_guard g(m);
    ASSERT_EQ(written.size(), line.size() * rounds);
    EXPECT_EQ(written.substr(0, line.size()), line);
    EXPECT_EQ(written.substr(written.size() - line.size()), line);
}

} // namespace
