/*
 * Reads machine and process figures on Linux from /proc, with sysconf and the scheduler's affinity
 * as fallbacks. The parsers meminfo_total_bytes and usage_from_proc_stat take text rather than
 * files. total_memory_bytes and process_usage read the files and pass their text to those parsers.
 */
#include "platform/sysinfo.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>
#include <sched.h>
#include <unistd.h>

#include "core/fs.hpp"

namespace pb::platform {

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

std::optional<uint64_t> meminfo_total_bytes(std::string_view text) {
    constexpr std::string_view key = "MemTotal:";
    auto pos = text.find(key);
    // The key must begin a line; only its first occurrence is checked, so one found mid-line gives
    // nothing.
    if (pos == std::string_view::npos || (pos > 0 && text[pos - 1] != '\n')) return std::nullopt;
    auto rest = text.substr(pos + key.size());
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    uint64_t kib = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    std::string_view unit(end, static_cast<size_t>(rest.data() + rest.size() - end));
    // from_chars stops at the space before the unit: "MemTotal:  2048 kB" gives 2048 × 1024 =
    // 2097152 bytes.
    if (ec != std::errc() || unit.substr(0, 3) != " kB") return std::nullopt;
    return kib * 1024;
}

uint64_t total_memory_bytes() {
    if (auto text = fs::read_file("/proc/meminfo"))
        if (auto n = meminfo_total_bytes(*text)) return *n;
    // Without a usable MemTotal line, the total is physical pages times the page size.
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

uint64_t available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs in this process's affinity mask, falling back to all online processors.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint64_t>(n);
    }
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint64_t>(n) : 1;
}

uint64_t online_cpus() { return static_cast<uint64_t>(std::max<long>(::sysconf(_SC_NPROCESSORS_ONLN), 1)); }
uint64_t page_size() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }
double clock_ticks_per_second() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

std::optional<ProcessUsage> usage_from_proc_stat(std::string_view stat, uint64_t page_size, double ticks_per_second,
                                                 double uptime_seconds) {
    // The command name is in parentheses and may hold spaces and ")".
    auto close = stat.rfind(')');
    // The last ")" ends the name even when the name itself holds one; a tick rate of zero would
    // divide by zero below.
    if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
    std::vector<std::string_view> fields; // from field 3 (state) on
    size_t i = close + 1;
    while (i < stat.size()) {
        while (i < stat.size() && stat[i] == ' ') ++i;
        size_t j = stat.find_first_of(" \n", i);
        if (j == std::string_view::npos) j = stat.size();
        // Runs of spaces give no empty fields, so the field numbers stay aligned.
        if (j > i) fields.push_back(stat.substr(i, j - i));
        i = j + 1;
    }
    // utime 14, stime 15, starttime 22, rss 24 (1-based fields of the file).
    if (fields.size() < 22) return std::nullopt;
    auto num = [&](size_t field, auto& out) {
        // fields[0] is field 3, so field 24 (rss) is fields[21], which is why 22 fields are
        // required.
        auto s = fields[field - 3];
        return std::from_chars(s.data(), s.data() + s.size(), out).ec == std::errc();
    };
    uint64_t utime = 0, stime = 0, start = 0;
    int64_t rss_pages = 0;
    if (!num(14, utime) || !num(15, stime) || !num(22, start) || !num(24, rss_pages)) return std::nullopt;
    // Negative seconds become 0 rather than wrapping around in the unsigned result.
    auto ns = [](double seconds) { return static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * 1e9)); };
    ProcessUsage u;
    u.resident_bytes = static_cast<uint64_t>(std::max<int64_t>(rss_pages, 0)) * page_size;
    // For example, utime 150 and stime 50 at 100 ticks per second give 2 s, which is 2000000000
    // ns.
    u.cpu_time_ns = ns(static_cast<double>(utime + stime) / ticks_per_second);
    // The start time counts ticks since boot: an uptime of 1000 s and a start of 50000 ticks at
    // 100 per second give an age of 500 s.
    u.age_ns = ns(uptime_seconds - static_cast<double>(start) / ticks_per_second);
    return u;
}

std::optional<ProcessUsage> process_usage(int pid) {
    auto stat = fs::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    double uptime = 0; // "seconds.fraction idle", whatever the locale
    // from_chars reads only the first number, the uptime; if /proc/uptime cannot be read, it stays
    // 0 and the age clamps to 0.
    if (auto text = fs::read_file("/proc/uptime")) std::from_chars(text->data(), text->data() + text->size(), uptime);
    return usage_from_proc_stat(*stat, page_size(), clock_ticks_per_second(), uptime);
}

} // namespace pb::platform
