#pragma once
// The reporter of one long job, behind the pb:progress event.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/events.hpp"
#include "core/error.hpp"

namespace pb {

class Progress {
public:
    // What the reporter reads the time from: the steady clock by default; a
    // test passes one that it moves by hand.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Sends the first event: stage "Starting", done 0, total 0.
    Progress(events::EventSink* app, std::string id, std::string title, Clock clock = {});
    // Uses the stored application handle.
    Progress(std::string id, std::string title);
    // A reporter dropped without finish() or fail() sends a failed final event.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void set_stage(std::string label, uint64_t total);
    void tick();
    void fail(const std::string& message);
    void finish();
    void emit(bool finished, const std::optional<std::string>& error);

    const std::string& id() const { return id_; }
    uint64_t done() const { return done_.load(); }
    uint64_t total() const { return total_.load(); }
    std::string stage() const;

    // The interval between counting events.
    static constexpr std::chrono::milliseconds kTickInterval{121};

private:
    events::EventSink* app_;
    Clock clock_;
    std::string id_;
    std::string title_;
    mutable std::mutex stage_m_;
    std::string stage_ = "Starting";
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> total_{0};
    std::mutex last_m_;
    std::chrono::steady_clock::time_point last_;
    std::atomic<bool> ended_{false};
};

// Runs one job under its own progress task: success finishes the task, a
// failure fails it with the same text the caller answers.
template <class F>
auto run_task(const std::string& id, const std::string& title, F body) -> decltype(body(std::declval<Progress&>())) {
    Progress task(id, title);
    auto r = body(task);
    if (!r) {
        task.fail(r.error().to_string());
        return r;
    }
    task.finish();
    return r;
}

} // namespace pb
