/*
 * Keeps the running-games map behind one mutex. Each operation locks only for its own step, and
 * any change calls the hook after the lock is released. running_start instead holds the lock
 * across the check, the start and the insert.
 */
#include "launch/running.hpp"

#include <atomic>
#include <mutex>

namespace pb::launch {
namespace {
std::mutex g_mutex;
RunningGames g_running;
// The hook is atomic, so setting it and reading it from other threads does not race.
std::atomic<void (*)()> g_changed{nullptr};

void changed() {
    if (auto hook = g_changed.load()) hook();
}
} // namespace

void set_running_changed(void (*hook)()) { g_changed = hook; }

RunningGames running_games() {
    std::lock_guard g(g_mutex);
    return g_running;
}

bool running_contains(std::string_view id) {
    std::lock_guard g(g_mutex);
    return g_running.find(id) != g_running.end();
}

void running_insert(std::string_view id, GameHandle child) {
    {
        std::lock_guard g(g_mutex);
        g_running[std::string(id)] = std::move(child);
    }
    changed();
}

void running_remove(std::string_view id) {
    // Moving the handle out means its release happens after the lock is dropped, not while other
    // callers wait on it.
    GameHandle dropped; // released after the lock
    {
        std::lock_guard g(g_mutex);
        auto it = g_running.find(id);
        if (it == g_running.end()) return;
        dropped = std::move(it->second);
        g_running.erase(it);
    }
    changed();
}

std::vector<std::string> running_ids() {
    std::lock_guard g(g_mutex);
    std::vector<std::string> ids;
    for (const auto& [id, child] : g_running) ids.push_back(id);
    return ids;
}

GameHandle running_child(std::string_view id) {
    std::lock_guard g(g_mutex);
    auto it = g_running.find(id);
    return it == g_running.end() ? nullptr : it->second;
}

Result<GameHandle> running_start(std::string_view id, const std::function<Result<GameHandle>()>& start) {
    GameHandle child;
    {
        std::lock_guard g(g_mutex);
        // A duplicate id fails before start is called, so no second game is launched.
        if (g_running.find(id) != g_running.end()) return Error("This instance is already running");
        // Running start under the lock stops two concurrent starts of one id from both launching.
        // If start fails, nothing is inserted and the hook is not called.
        PB_ASSIGN(child, start());
        g_running[std::string(id)] = child;
    }
    changed();
    return child;
}

} // namespace pb::launch
