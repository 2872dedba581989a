#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "progress/progress.hpp"

using pb::Json;
using Clock = std::chrono::steady_clock;

namespace {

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

void wait_past_interval() { std::this_thread::sleep_for(pb::Progress::kTickInterval + std::chrono::milliseconds(15)); }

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

TEST(Progress, TheCompletingTickIsAlwaysSent) {
    Capture c;
    pb::Progress p(&c, "job", "Job");
    auto start = Clock::now();
    p.set_stage("Downloading", 3);
    p.tick();
    p.tick();
    p.tick();
    bool quick = Clock::now() - start < pb::Progress::kTickInterval;
    EXPECT_EQ(c.events.back(), event("Downloading", 3, 3));
    EXPECT_EQ(c.events[1], event("Downloading", 0, 3));
    if (quick) EXPECT_EQ(c.events.size(), 3u); // first, stage, completing tick
    p.tick(); // beyond the total: always sent
    EXPECT_EQ(c.events.back(), event("Downloading", 4, 3));
    p.finish();
}

TEST(Progress, CountingEventsAreThrottled) {
    Capture c;
    pb::Progress p(&c, "job", "Job");
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) p.tick(); // total 0: only the time rule applies
    bool quick = Clock::now() - start < pb::Progress::kTickInterval;
    if (quick) EXPECT_EQ(c.events.size(), 1u);
    size_t before = c.events.size();
    wait_past_interval();
    p.tick();
    ASSERT_EQ(c.events.size(), before + 1);
    EXPECT_EQ(c.events.back(), event("Starting", 101, 0));

    // A new stage does not restart the clock: the next tick after the interval is sent.
    wait_past_interval();
    p.set_stage("Checking", 10);
    p.tick();
    EXPECT_EQ(c.events.back(), event("Checking", 1, 10));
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
    EXPECT_EQ(c.events.size(), n + 2); // nothing follows the final event
    EXPECT_EQ(c.events.back(), event("Starting", 0, 0, true));
}

TEST(Progress, ADroppedReporterSendsAFailedFinalEvent) {
    Capture c;
    {
        pb::Progress p(&c, "job", "Job");
        p.set_stage("Launching", 0);
    }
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
    EXPECT_EQ(c.events.back(), event("Downloading", 4000, 4000));
    p.finish();
}
