/*
 * Reports one job's progress to an event sink as pb:progress events, each carrying the id, title,
 * stage, done and total counts, a finished flag and an error. The constructor sends the first
 * event. set_stage starts a stage with its own count, and tick counts one unit while sending at
 * most one event per kTickInterval. finish, fail or the destructor send a final event. ended_ lets
 * the destructor tell whether a final event already went out.
 */
#include "progress/progress.hpp"

namespace pb {

Progress::Progress(events::EventSink* app, std::string id, std::string title, Clock clock)
    : app_(app),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      id_(std::move(id)),
      title_(std::move(title)),
      last_(clock_()) {
    emit(false, std::nullopt);
}

Progress::Progress(std::string id, std::string title) : Progress(events::app_handle(), std::move(id), std::move(title)) {}

Progress::~Progress() {
    // Only a reporter that never reached finish() or fail() sends this; ended_ was set by either
    // call, even when there was no sink.
    if (!ended_.load()) emit(true, std::string("The task ended without finishing"));
}

std::string Progress::stage() const {
    std::lock_guard g(stage_m_);
    return stage_;
}

void Progress::emit(bool finished, const std::optional<std::string>& error) {
    // ended_ is set before the sink check, so a reporter without a sink also counts as ended.
    if (finished) ended_.store(true);
    if (!app_) return;
    std::lock_guard g(stage_m_);
    Json p = Json::object();
    p["id"] = id_;
    p["title"] = title_;
    p["stage"] = stage_;
    p["done"] = done_.load();
    p["total"] = total_.load();
    p["finished"] = finished;
    p["error"] = error ? Json(*error) : Json(nullptr);
    // A throwing sink is ignored, so reporting never breaks the job or the destructor.
    try {
        app_->emit("pb:progress", p);
    } catch (...) {
    }
}

void Progress::set_stage(std::string label, uint64_t total) {
    {
        std::lock_guard g(stage_m_);
        stage_ = std::move(label);
    }
    done_.store(0);
    total_.store(total);
    emit(false, std::nullopt);
}

void Progress::tick() {
    // The value after this tick: with done 4 before the call, d is 5.
    uint64_t d = done_.fetch_add(1) + 1;
    uint64_t t = total_.load();
    {
        std::lock_guard g(last_m_);
        auto now = clock_();
        // The interval throttles only while the stage is open. With total 10, the tick that makes
        // d 10 is always sent, even 5 ms after the last one. With total 0, every tick is
        // throttled.
        if (t == 0 || d < t) {
            if (now - last_ < kTickInterval) return;
        }
        last_ = now;
    }
    emit(false, std::nullopt);
}

void Progress::fail(const std::string& message) { emit(true, message); }
void Progress::finish() { emit(true, std::nullopt); }

} // namespace pb
