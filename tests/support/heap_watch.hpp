#pragma once
// Threads that keep allocating, filling and checking small heap blocks while a
// test runs, so that a thread freeing memory it no longer owns shows: a block
// found changed, or the process brought down by the heap.
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace pbtest {

class HeapWatch {
public:
    explicit HeapWatch(int threads = 3);
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    // Blocks found changed by someone else so far.
    size_t damaged() const { return damaged_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> damaged_{0};
    std::vector<std::thread> threads_;
};

// Runs `body` on `rounds` threads, one after the other, each ending before the
// next starts.
void on_threads_that_end(int rounds, const std::function<void()>& body);

} // namespace pbtest
