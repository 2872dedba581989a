/*
 * Reports memory and CPU use of each running game. It keeps each process's last CPU time and
 * sample time between calls, so every call measures the interval since the previous one. Samples
 * are keyed by pid, and any pid not seen in a call is dropped.
 */
#include "launch/stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include "launch/running.hpp"
#include "platform/sysinfo.hpp"

namespace pb::launch {
namespace {

using Clock = std::chrono::steady_clock;

struct Previous {
    uint64_t cpu_time_ns;
    Clock::time_point at;
};

// The sampler that lives as long as the process, so each refresh measures the
// time since the one before.
struct StatsSys {
    std::mutex m;
    std::map<int, Previous> seen;
};

StatsSys& stats_sys() {
    // The sampler is never deleted, so it stays usable even during static destruction at exit.
    static auto* s = new StatsSys;
    return *s;
}

} // namespace

Json game_stats() {
    auto& sys = stats_sys();
    // The lock spans the whole refresh, so two callers cannot interleave samples.
    std::lock_guard g(sys.m);
    auto games = running_games();
    const double cpus = static_cast<double>(platform::online_cpus());
    std::map<int, Previous> next;
    Json rows = Json::array();
    for (const auto& [id, child] : games) {
        if (!child || child->exited()) continue;
        auto usage = platform::process_usage(child->pid());
        if (!usage) continue;
        auto now = Clock::now();
        double percent;
        if (auto it = sys.seen.find(child->pid()); it != sys.seen.end()) {
            double secs = std::chrono::duration<double>(now - it->second.at).count();
            // The clamp turns a CPU time lower than the stored one into 0 instead of letting the
            // unsigned subtraction wrap.
            double used = static_cast<double>(usage->cpu_time_ns - std::min(usage->cpu_time_ns, it->second.cpu_time_ns));
            // For example, 0.5 s of CPU over 1 s of wall time gives 50; with 4 processors the
            // reported cpu is 12.5.
            percent = secs > 0 ? used / 1e9 / secs * 100.0 : 0.0;
        } else {
            // The first sample of a pid has no earlier one, so it uses the average over the
            // process's whole life.
            percent = usage->age_ns > 0 ? static_cast<double>(usage->cpu_time_ns) / static_cast<double>(usage->age_ns) * 100.0
                                        : 0.0;
        }
        next[child->pid()] = {usage->cpu_time_ns, now};
        float cpu = static_cast<float>(percent / cpus);
        Json row = Json::object();
        row["instance"] = id;
        // The shift turns bytes into MiB, rounding down: 3 MiB plus one byte reports 3.
        row["memoryMb"] = usage->resident_bytes >> 20;
        // A zero processor count makes the figure infinite or NaN, and it is then reported as
        // null.
        row["cpu"] = std::isfinite(cpu) ? Json(cpu) : Json(nullptr);
        rows.push_back(std::move(row));
    }
    sys.seen = std::move(next); // processes no longer running are forgotten
    return rows;
}

} // namespace pb::launch
