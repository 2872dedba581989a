/*
 * Backs spawn and spawn_blocking_detached with two pools that start with no threads and add a
 * detached worker, up to 512 each, whenever a queued task finds no idle thread left for it. A
 * worker that waits 10 seconds with an empty queue exits, so a pool shrinks after a burst. A task
 * that throws is reported on stderr and its worker carries on.
 */
#include "core/runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace pb::rt {
namespace {

class GrowingPool {
public:
    explicit GrowingPool(size_t max_threads) : max_(max_threads) {}

    void submit(std::function<void()> task) {
        std::unique_lock lk(m_);
        queue_.push_back(std::move(task));
        // An idle thread already woken for an earlier task counts as idle
        // until it takes that task: one thread per queued task beyond them.
        if (queue_.size() > idle_ && threads_ < max_) {
            ++threads_;
            std::thread([this] { worker(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

private:
    void worker() {
        std::unique_lock lk(m_);
        for (;;) {
            ++idle_;
            // With a predicate, wait_for returns false only when the 10 seconds pass with the
            // queue still empty, so a wake-up that finds work never retires the thread.
            bool got = cv_.wait_for(lk, std::chrono::seconds(10), [this] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the task runs so that other workers and submit are not
            // held up.
            lk.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[pebblehorn] task failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[pebblehorn] task failed\n");
            }
            lk.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    size_t max_;
};

GrowingPool& tasks() {
    // Never destroyed: detached workers hold this pointer and may still run while static objects
    // are destroyed.
    static auto* p = new GrowingPool(512);
    return *p;
}
GrowingPool& blocking() {
    static auto* p = new GrowingPool(512);
    return *p;
}

} // namespace

void spawn(std::function<void()> task) { tasks().submit(std::move(task)); }
void spawn_blocking_detached(std::function<void()> task) { blocking().submit(std::move(task)); }

} // namespace pb::rt
