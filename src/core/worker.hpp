#pragma once
// Owned threads. A Worker runs one body on a thread of its own and is joined
// when it is dropped, never detached; a body that fails (answers an error or
// throws) leaves one line on standard error that names the work. A
// WorkerGroup owns workers that end on their own (a purge, the pumps of a
// game): finished ones are joined as new ones come, and join_all waits for
// every one.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace pb::rt {

class Worker {
public:
    Worker() = default;
    // Starts `body` at once; `what` names the work in the failure line.
    Worker(std::string what, std::function<Status()> body);
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& o) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { join(); }

    // Waits for the body to return. Never from the worker's own thread.
    void join();
    // The body has returned (joining is then immediate). A worker that was
    // never given a body has not: whoever asks may be looking at one that
    // is about to be given one.
    bool finished() const { return finished_ && finished_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> finished_;
    std::thread thread_;
};

class WorkerGroup {
public:
    WorkerGroup() = default;
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;
    ~WorkerGroup() { join_all(); }

    // Starts one more worker and joins those that have finished.
    void add(std::string what, std::function<Status()> body);
    // Waits for every worker added so far.
    void join_all();

private:
    std::mutex m_;
    std::list<Worker> workers_;
};

} // namespace pb::rt
