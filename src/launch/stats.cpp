#include "launch/stats.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "launch/running.hpp"
#include "platform/sysinfo.hpp"

namespace pb::launch {
namespace {

using Clock = std::chrono::steady_clock;

struct Previous {
    uint64_t cpu_ticks;
    Clock::time_point at;
};

// The sampler that lives as long as the process, so each refresh measures the
// time since the one before.
struct StatsSys {
    std::mutex m;
    std::map<int, Previous> seen;
};

StatsSys& stats_sys() {
    static auto* s = new StatsSys;
    return *s;
}

std::optional<ProcessSample> read_sample(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_proc_stat(ss.str(), platform::page_size());
}

double uptime_seconds() {
    std::ifstream f("/proc/uptime");
    double up = 0;
    f >> up;
    return up;
}

} // namespace

std::optional<ProcessSample> parse_proc_stat(std::string_view stat, uint64_t page_size) {
    // The command name is in parentheses and may hold spaces and ")".
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields; // from field 3 (state) on
    size_t i = close + 1;
    while (i < stat.size()) {
        while (i < stat.size() && stat[i] == ' ') ++i;
        size_t j = stat.find_first_of(" \n", i);
        if (j == std::string_view::npos) j = stat.size();
        if (j > i) fields.push_back(stat.substr(i, j - i));
        i = j + 1;
    }
    // utime 14, stime 15, starttime 22, rss 24 (1-based fields of the file).
    if (fields.size() < 22) return std::nullopt;
    auto num = [&](size_t field, uint64_t& out) {
        auto s = fields[field - 3];
        return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
    };
    uint64_t utime, stime, start;
    int64_t rss_pages = 0;
    auto rs = fields[24 - 3];
    if (!num(14, utime) || !num(15, stime) || !num(22, start) ||
        std::from_chars(rs.data(), rs.data() + rs.size(), rss_pages).ec != std::errc())
        return std::nullopt;
    return ProcessSample{static_cast<uint64_t>(std::max<int64_t>(rss_pages, 0)) * page_size, utime + stime, start};
}

Json game_stats() {
    auto& sys = stats_sys();
    std::lock_guard g(sys.m);
    auto games = running_games();
    const double ticks_per_s = platform::clock_ticks_per_second();
    const double cpus = static_cast<double>(platform::online_cpus());
    std::map<int, Previous> next;
    Json rows = Json::array();
    for (const auto& [id, child] : games) {
        if (!child || child->exited()) continue;
        auto sample = read_sample(child->pid());
        if (!sample) continue;
        auto now = Clock::now();
        double percent;
        if (auto it = sys.seen.find(child->pid()); it != sys.seen.end()) {
            double secs = std::chrono::duration<double>(now - it->second.at).count();
            double used = static_cast<double>(sample->cpu_ticks - std::min(sample->cpu_ticks, it->second.cpu_ticks));
            percent = secs > 0 ? used / ticks_per_s / secs * 100.0 : 0.0;
        } else {
            double lived = uptime_seconds() - static_cast<double>(sample->start_ticks) / ticks_per_s;
            percent = lived > 0 ? static_cast<double>(sample->cpu_ticks) / ticks_per_s / lived * 100.0 : 0.0;
        }
        next[child->pid()] = {sample->cpu_ticks, now};
        float cpu = static_cast<float>(percent / cpus);
        Json row = Json::object();
        row["instance"] = id;
        row["memoryMb"] = sample->rss_bytes >> 20;
        row["cpu"] = std::isfinite(cpu) ? Json(cpu) : Json(nullptr);
        rows.push_back(std::move(row));
    }
    sys.seen = std::move(next); // processes no longer running are forgotten
    return rows;
}

} // namespace pb::launch
