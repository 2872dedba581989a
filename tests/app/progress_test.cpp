/*
 * Tests a progress reporter that sends "pb:progress" events to a sink: one starting event when
 * built, one per set_stage, counting ticks held back by a clock it is given, and one final event
 * from finish, fail or its destructor. Capture records payloads under a lock so ticks from several
 * threads can be checked. HandClock lets a test move time by hand. event builds the payload a
 * reporter with id "job" and title "Job" is expected to send.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "progress/progress.hpp"

using pb::Json;
using Clock = std::chrono::steady_clock;

namespace {

// The lock is needed because ConcurrentTicksAreAllCounted calls emit from four threads at once;
// the other tests read events directly once no thread is sending.
class Capture : public pb::events::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(m);
        EXPECT_EQ(event, "pb:progress");
        events.push_back(payload);
    }
    size_t size() {
        std::lock_guard g(m);
        return events.size();
    }
    std::mutex m;
    std::vector<Json> events;
};

Json event(const char* stage, uint64_t done, uint64_t total, bool finished = false, Json error = nullptr) {
    return Json({{"id", "job"}, {"title", "Job"}, {"stage", stage}, {"done", done}, {"total", total},
                 {"finished", finished}, {"error", error}});
}

// A clock that moves only when the test moves it.
struct HandClock {
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    // The returned clock refers to this HandClock, so it must outlive the Progress using it; each
    // test declares the clock before the reporter.
    pb::Progress::Clock fn() {
        return [this] { return now; };
    }
    void pass(std::chrono::milliseconds d) { now += d; }
};

constexpr auto kInterval = pb::Progress::kTickInterval;
// Passing kJustUnder and then one more millisecond lands exactly on the interval, showing that a
// tick at exactly the interval is sent.
constexpr std::chrono::milliseconds kJustUnder = kInterval - std::chrono::milliseconds(1);

} // namespace

TEST(Progress, ANewReporterSendsOneStartingEvent) {
    Capture c;
    {
        pb::Progress p(&c, "job", "Job");
        ASSERT_EQ(c.events.size(), 1u);
        EXPECT_EQ(pb::json::compact(c.events[0]), pb::json::compact(event("Starting", 0, 0)));
        p.finish();
    }
}

// Events: the starting one, then the stage with done 0 of 3. Ticks 1 and 2 are held back because
// no time has passed; tick 3 reaches the total and is sent, making three.
TEST(Progress, TheCompletingTickIsAlwaysSent) {
    Capture c;
    HandClock clock;
    pb::Progress p(&c, "job", "Job", clock.fn());
    p.set_stage("Downloading", 3);
    p.tick();
    p.tick();
    p.tick(); // reaches the total: sent although no time has passed
    ASSERT_EQ(c.events.size(), 3u); // first, stage, completing tick
    EXPECT_EQ(c.events[1], event("Downloading", 0, 3));
    EXPECT_EQ(c.events.back(), event("Downloading", 3, 3));
    p.tick(); // beyond the total: always sent
    EXPECT_EQ(c.events.back(), event("Downloading", 4, 3));
    p.finish();
}

TEST(Progress, CountingEventsAreThrottled) {
    Capture c;
    HandClock clock;
    pb::Progress p(&c, "job", "Job", clock.fn());
    // All 100 ticks and the one after kJustUnder are held back, so the tick at the full interval
    // reports done 102.
    for (int i = 0; i < 100; ++i) p.tick(); // total 0: only the time rule applies
    clock.pass(kJustUnder);
    p.tick();
    EXPECT_EQ(c.events.size(), 1u) << "ticks within the interval are not sent";
    clock.pass(std::chrono::milliseconds(1));
    p.tick();
    ASSERT_EQ(c.events.size(), 2u);
    EXPECT_EQ(c.events.back(), event("Starting", 102, 0));
    p.tick();
    EXPECT_EQ(c.events.size(), 2u) << "the interval counts from the last sent tick";

    // A new stage is sent at once but does not restart the clock: the next
    // tick after the interval is sent.
    clock.pass(kInterval);
    // set_stage sets the count back to zero and is sent at once; a full interval has passed since
    // the last sent tick, so the next tick is sent with done 1.
    p.set_stage("Checking", 10);
    p.tick();
    ASSERT_EQ(c.events.size(), 4u);
    EXPECT_EQ(c.events.back(), event("Checking", 1, 10));
    p.tick();
    EXPECT_EQ(c.events.size(), 4u);
    p.finish();
}

TEST(Progress, FinalEvents) {
    Capture c;
    {
        pb::Progress p(&c, "job", "Job");
        p.set_stage("Installing", 2);
        p.tick();
        p.fail("disk full");
    }
    EXPECT_EQ(c.events.back(), event("Installing", 1, 2, true, "disk full"));
    size_t n = c.events.size();
    {
        pb::Progress p(&c, "job", "Job");
        p.finish();
    }
    // The two are the starting event and finish's final event; the destructor after finish sends
    // nothing.
    EXPECT_EQ(c.events.size(), n + 2); // nothing follows the final event
    EXPECT_EQ(c.events.back(), event("Starting", 0, 0, true));
}

TEST(Progress, ADroppedReporterSendsAFailedFinalEvent) {
    Capture c;
    {
        pb::Progress p(&c, "job", "Job");
        p.set_stage("Launching", 0);
    }
    // Starting, stage, and the failed final event the destructor sends.
    ASSERT_EQ(c.events.size(), 3u);
    const Json& last = c.events.back();
    EXPECT_EQ(last["finished"], true);
    EXPECT_EQ(last["stage"], "Launching");
    ASSERT_TRUE(last["error"].is_string());
    EXPECT_FALSE(last["error"].get<std::string>().empty());
}

TEST(Progress, WithoutAHandleNothingIsSent) {
    pb::Progress p(nullptr, "job", "Job");
    p.set_stage("x", 1);
    p.tick();
    p.fail("e");
    EXPECT_EQ(p.done(), 1u);
}

TEST(Progress, ConcurrentTicksAreAllCounted) {
    Capture c;
    pb::Progress p(&c, "job", "Job");
    p.set_stage("Downloading", 4000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) p.tick();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(p.done(), 4000u);
    // The 4000th tick reaches the total and is always sent, whichever thread makes it.
    EXPECT_EQ(c.events.back(), event("Downloading", 4000, 4000));
    p.finish();
}
