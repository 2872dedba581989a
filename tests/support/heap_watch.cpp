/*
 * Starts watcher threads in the constructor and joins them in the destructor. Each keeps up to 64
 * blocks filled with its own letter; once it has 64, it picks one pseudorandomly, counts it in
 * damaged_ if any byte differs, and drops it. on_threads_that_end runs a body on successive
 * short-lived threads.
 */
#include "support/heap_watch.hpp"

#include <memory>
#include <string>

namespace pbtest {

HeapWatch::HeapWatch(int threads) {
    for (int t = 0; t < threads; ++t)
        threads_.emplace_back([this, fill = static_cast<char>('a' + t), seed = 12345u + static_cast<unsigned>(t)] {
            // Blocks of a few dozen bytes, the size of what a thread keeps for itself.
            std::vector<std::unique_ptr<std::string>> live;
            unsigned x = seed;
            while (!stop_.load()) {
                // A linear congruential step; x >> 28 adds 0 to 15 bytes, so blocks hold 40 to 55.
                x = x * 1103515245u + 12345u;
                if (live.size() < 64) {
                    live.push_back(std::make_unique<std::string>(40 + (x >> 28), fill));
                    continue;
                }
                auto& block = live[(x >> 8) % live.size()];
                if (block->find_first_not_of(fill) != std::string::npos) ++damaged_;
                // Moves the last block into the checked slot and pops it, removing without
                // shifting the rest.
                block = std::move(live.back());
                live.pop_back();
            }
        });
}

HeapWatch::~HeapWatch() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
}

void on_threads_that_end(int rounds, const std::function<void()>& body) {
    for (int i = 0; i < rounds; ++i) std::thread(body).join();
}

} // namespace pbtest
