/*
 * Runs each piece of work on its own thread. The thread calls the body, writes one failure line to
 * standard error on an error or exception, and then sets a shared finished flag. WorkerGroup holds
 * its workers in a mutex-guarded list, prunes finished ones on each add, and join_all drains that
 * list until it stays empty.
 */
#include "core/worker.hpp"

#include <cstdio>

namespace pb::rt {
namespace {

void report(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "[pebblehorn] %s failed: %s\n", what.c_str(), why.c_str());
}

} // namespace

Worker::Worker(std::string what, std::function<Status()> body) : finished_(std::make_shared<std::atomic<bool>>(false)) {
    // The thread holds its own copy of the flag, so moving or dropping the Worker leaves the flag
    // valid.
    thread_ = std::thread([what = std::move(what), body = std::move(body), finished = finished_] {
        try {
            auto st = body();
            if (!st) report(what, st.error().to_string());
        } catch (const std::exception& e) {
            report(what, e.what());
        } catch (...) {
            report(what, "unknown exception");
        }
        finished->store(true);
    });
}

Worker& Worker::operator=(Worker&& o) noexcept {
    if (this != &o) {
        // Moving a thread onto a std::thread that is still joinable would end the program, so the
        // current thread is joined first.
        join();
        finished_ = std::move(o.finished_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

void Worker::join() {
    if (thread_.joinable()) thread_.join();
}

void WorkerGroup::add(std::string what, std::function<Status()> body) {
    std::list<Worker> done;
    {
        std::lock_guard g(m_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->finished()) done.splice(done.end(), workers_, it);
            it = next;
        }
        workers_.emplace_back(std::move(what), std::move(body));
    }
    // `done` is joined here, outside the lock.
}

void WorkerGroup::join_all() {
    for (;;) {
        std::list<Worker> all;
        {
            std::lock_guard g(m_);
            if (workers_.empty()) return;
            all.swap(workers_);
        }
        for (auto& w : all) w.join(); // a body may add more meanwhile: joined on the next round
    }
}

} // namespace pb::rt
