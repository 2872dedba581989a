// The slowest speed a transfer may keep, at the shipped values (1024 bytes a
// second over the last 30 seconds), on servers played out on a made-up clock:
// the floor is fed as libcurl feeds it, after every chunk that arrives and
// once a second while none does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "net/net.hpp"
#include "net/speed_floor.hpp"

namespace {

using pb::net::detail::SpeedFloor;
using Clock = SpeedFloor::Clock;
using std::chrono::milliseconds;

// The bytes a server has sent by `ms` milliseconds after the request.
using Server = std::function<uint64_t(int64_t ms)>;

// Sends `bytes` every `every_ms`, the first at once.
Server bursts(uint64_t bytes, int64_t every_ms) {
    return [=](int64_t ms) { return bytes * static_cast<uint64_t>(ms / every_ms + 1); };
}

struct Outcome {
    std::optional<int64_t> stopped_at_ms; // none: still going at the end
    std::string reason;
};

// Plays `server` for `for_ms`: the floor sees every change of the count at
// once, and the count once a second.
Outcome play(const Server& server, int64_t for_ms) {
    SpeedFloor floor(pb::net::LOW_SPEED_BYTES, pb::net::STALL_SECONDS);
    const auto start = Clock::now();
    uint64_t seen = ~uint64_t{0};
    for (int64_t ms = 0; ms <= for_ms; ++ms) {
        const uint64_t sent = server(ms);
        if (sent == seen && ms % 1000 != 0) continue;
        seen = sent;
        if (!floor.check(start + milliseconds(ms), sent)) return {ms, floor.reason()};
    }
    return {std::nullopt, floor.reason()};
}

} // namespace

TEST(SpeedFloor, TheLastThirtySecondsOfWallTimeCount) {
    const std::string slow = "the server sent less than 1024 bytes a second for 30 seconds";
    struct Case {
        const char* name;
        Server server;
        std::optional<int64_t> stopped_at_ms;
        std::string reason;
    };
    const Case cases[] = {
        // One byte a second under the floor: stopped as soon as a whole window has passed.
        {"steady 1023 bytes a second", bursts(1023, 1000), 30'000, slow},
        {"steady 1024 bytes a second", bursts(1024, 1000), std::nullopt, ""},
        // Just above the floor: whichever 30 seconds are looked at hold 60
        // steps, and the bytes of a step at the window's start are in it.
        {"520 bytes at +300 and +600 ms of every second",
         [](int64_t ms) { return 520 * static_cast<uint64_t>(2 * (ms / 1000) + (ms % 1000 >= 300) + (ms % 1000 >= 600)); },
         std::nullopt, ""},
        // About 330 bytes a second in bursts that each look fast on their own.
        {"8 KiB every 25 seconds", bursts(8192, 25'000), 30'000, slow},
        {"64 KiB every 25 seconds", bursts(65536, 25'000), std::nullopt, ""},
        {"nothing at all", [](int64_t) { return uint64_t{0}; }, 30'000,
         "the server sent nothing for 30 seconds"},
        // Fast for a minute, then silent: the earlier bytes do not carry it.
        {"1 MiB a second for a minute, then nothing",
         [](int64_t ms) { return (uint64_t{1} << 20) * static_cast<uint64_t>(std::min<int64_t>(ms, 59'999) / 1000 + 1); },
         89'000, "the server sent nothing for 30 seconds"},
        {"1 KiB a second for a minute, then 100 bytes a second",
         [](int64_t ms) {
             return ms < 60'000 ? 1024 * static_cast<uint64_t>(ms / 1000 + 1)
                                : 1024 * 60 + 100 * static_cast<uint64_t>((ms - 60'000) / 1000 + 1);
         },
         60'000, slow},
    };
    for (const auto& c : cases) {
        auto got = play(c.server, 300'000);
        EXPECT_EQ(got.stopped_at_ms, c.stopped_at_ms) << c.name;
        EXPECT_EQ(got.reason, c.reason) << c.name;
    }
}

// A count that starts again (a redirect's new answer) is added to the bytes
// already counted, never taken as a step back.
TEST(SpeedFloor, ACountThatStartsAgainAddsOn) {
    SpeedFloor floor(1024, 30);
    const auto start = Clock::now();
    ASSERT_TRUE(floor.check(start, 0));
    ASSERT_TRUE(floor.check(start + std::chrono::seconds(1), 40'000)); // the redirect's body
    ASSERT_TRUE(floor.check(start + std::chrono::seconds(2), 0));      // the next answer begins
    EXPECT_TRUE(floor.check(start + std::chrono::seconds(30), 0));
    EXPECT_FALSE(floor.check(start + std::chrono::seconds(32), 10));
    EXPECT_EQ(floor.reason(), "the server sent less than 1024 bytes a second for 30 seconds");
    EXPECT_FALSE(floor.check(start + std::chrono::seconds(33), 1 << 20)); // stopped stays stopped
}
