/*
 * Records every event the core sends under one mutex, so tests can read payloads by instance,
 * block until a game exits, or see a game's lines and its exit in the order sent. game_events()
 * makes the log the core's sink once, and installed_game calls it before anything else so the log
 * is listening before a launch sends anything. installed_game lays out a 1.21.1 vanilla instance,
 * scripts the fake game and finds or makes an offline account. steps_for swaps the launch's
 * install and sign-in steps for ones that hand over that prepared launch and a given session.
 */
#include "support/launch_steps.hpp"

#include <gtest/gtest.h>

#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "app/dispatcher.hpp"
#include "core/json.hpp"
#include "support/game_layout.hpp"

namespace pbtest {

// Appending under the lock keeps the order sent; notify_all wakes every wait_exit waiter so each
// rechecks the whole log.
void EventLog::emit(std::string_view event, const pb::Json& payload) {
    std::lock_guard g(m_);
    events_.emplace_back(std::string(event), payload);
    cv_.notify_all();
}

// Matches both the event name and the payload's "instance"; a payload without "instance" reads as
// "" and so matches only an empty instance argument.
std::vector<pb::Json> EventLog::of(const std::string& name, const std::string& instance) {
    std::lock_guard g(m_);
    std::vector<pb::Json> out;
    for (auto& [n, p] : events_)
        if (n == name && p.value("instance", "") == instance) out.push_back(p);
    return out;
}

bool EventLog::wait_exit(const std::string& instance, std::chrono::seconds limit) {
    std::unique_lock lk(m_);
    // The predicate scans the whole log on each wakeup, so an exit sent before the wait began
    // still counts; false comes only when `limit` passes with none.
    return cv_.wait_for(lk, limit, [&] {
        for (auto& [n, p] : events_)
            if (n == "pb:game-exit" && p.value("instance", "") == instance) return true;
        return false;
    });
}

// One pass in the order sent, so a line that arrived after the exit is listed after "exit"; a
// pb:game-log payload must hold a string "line".
std::vector<std::string> EventLog::lines_and_exit(const std::string& instance) {
    std::lock_guard g(m_);
    std::vector<std::string> seen;
    for (auto& [n, p] : events_) {
        if (p.value("instance", "") != instance) continue;
        if (n == "pb:game-exit") seen.push_back("exit");
        else if (n == "pb:game-log") seen.push_back(p["line"].get<std::string>());
    }
    return seen;
}

EventLog& game_events() {
    // The static local runs this once, even with several threads; the log is never deleted, so the
    // sink stays valid until the program ends.
    static EventLog* log = [] {
        auto* l = new EventLog;
        pb::events::set_app_handle(l);
        return l;
    }();
    return *log;
}

InstalledGame installed_game(const std::string& name, const FakeGameScript& script) {
    game_events();
    store_version("mojang/versions/1.21.1.json", "1.21.1");
    InstalledGame g;
    g.instance = new_instance(name, "1.21.1", "vanilla");
#ifdef _WIN32
    g.prepared = prepared_for("1.21.1", fake_java_exe());
#else
    g.prepared = prepared_for("1.21.1", system_java());
#endif
    g.game_dir = home() / "instances" / g.instance.id / ".minecraft";
    script_fake_game(g.game_dir, script);
    auto store = pb::accounts::load_store();
    // Reuses the first stored account and adds "Steve" only when the store is empty, so repeated
    // calls in one home share one account.
    if (store.accounts.empty()) store = *pb::accounts::add_offline_account("Steve");
    g.account = store.accounts.front().id;
    return g;
}

std::vector<pb::launch::LaunchStep> steps_for(const InstalledGame& g, const pb::accounts::GameSession& session) {
    auto steps = pb::launch::launch_steps();
    for (auto& s : steps) {
        // The step copies g.prepared when it runs; `g` is held by reference, so the InstalledGame
        // must outlive every run of these steps.
        if (std::string_view(s.name) == "install") s.run = [&g](pb::launch::RunContext& c) -> pb::Status {
            c.prepared = g.prepared;
            return {};
        };
        // The session is captured by copy, so the caller's object may go away before the steps
        // run.
        if (std::string_view(s.name) == "sign in") s.run = [session](pb::launch::RunContext& c) -> pb::Status {
            c.session = session;
            return {};
        };
    }
    return steps;
}

std::vector<pb::launch::LaunchStep> with_step_before(std::vector<pb::launch::LaunchStep> steps, std::string_view before,
                                                     pb::launch::LaunchStep extra) {
    // If no step has that name, EXPECT_NE records a failure but carries on, and inserting at end()
    // appends the extra step last.
    auto at = std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.name == before; });
    EXPECT_NE(at, steps.end()) << before;
    steps.insert(at, std::move(extra));
    return steps;
}

pb::Json dispatch(const std::string& cmd, const pb::Json& args) {
    pb::Json out;
    // An ok payload is parsed strictly and becomes an empty Json when it does not parse; an error
    // payload is kept as text. If the responder is never called, `out` is returned as constructed.
    auto r = std::make_shared<pb::app::Responder>(cmd, [&](bool ok, std::string payload) {
        out = ok ? pb::Json::object({{"ok", pb::json::parse_strict(payload).value_or(pb::Json())}})
                 : pb::Json::object({{"err", payload}});
    });
    pb::app::dispatch_command(cmd, args, r);
    return out;
}

} // namespace pbtest
