#include "launch/running.hpp"

#include <mutex>

namespace pb::launch {
namespace {
std::mutex g_mutex;
RunningGames g_running;
} // namespace

RunningGames running_games() {
    std::lock_guard g(g_mutex);
    return g_running;
}

bool running_contains(std::string_view id) {
    std::lock_guard g(g_mutex);
    return g_running.find(id) != g_running.end();
}

void running_insert(std::string_view id, int pid) {
    std::lock_guard g(g_mutex);
    g_running[std::string(id)] = pid;
}

void running_remove(std::string_view id) {
    std::lock_guard g(g_mutex);
    auto it = g_running.find(id);
    if (it != g_running.end()) g_running.erase(it);
}

std::vector<std::string> running_ids() {
    std::lock_guard g(g_mutex);
    std::vector<std::string> ids;
    for (const auto& [id, pid] : g_running) ids.push_back(id);
    return ids;
}

int running_pid(std::string_view id) {
    std::lock_guard g(g_mutex);
    auto it = g_running.find(id);
    return it == g_running.end() ? -1 : it->second;
}

} // namespace pb::launch
