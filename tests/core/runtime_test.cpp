#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "core/runtime.hpp"

namespace {

// Tasks that can only finish together: each waits until all have started.
class Meeting {
public:
    explicit Meeting(size_t n) : left_(n), until_(std::chrono::steady_clock::now() + std::chrono::seconds(15)) {}
    bool arrive_and_wait() {
        std::unique_lock lk(m_);
        if (--left_ == 0) cv_.notify_all();
        return cv_.wait_until(lk, until_, [this] { return left_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t left_;
    std::chrono::steady_clock::time_point until_;
};

// A pool with an idle thread gets a burst of tasks that block until every one
// of them runs: each queued task needs a thread of its own, not the one idle
// thread that was woken for the first of them.
TEST(BlockingPool, EveryTaskOfABurstRunsAtOnceAfterAnIdleSpell) {
    for (int round = 0; round < 3; ++round) {
        pb::rt::spawn_blocking([] {}).get(); // leaves a thread idle
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        constexpr size_t kTasks = 8;
        Meeting meeting(kTasks);
        std::vector<std::future<bool>> met;
        for (size_t i = 0; i < kTasks; ++i)
            met.push_back(pb::rt::spawn_blocking([&meeting] { return meeting.arrive_and_wait(); }));
        for (auto& m : met) EXPECT_TRUE(m.get()) << "round " << round;
    }
}

} // namespace
