#include "platform/sysinfo.hpp"

#include <algorithm>
#include <charconv>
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
    if (pos == std::string_view::npos || (pos > 0 && text[pos - 1] != '\n')) return std::nullopt;
    auto rest = text.substr(pos + key.size());
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    uint64_t kib = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    std::string_view unit(end, static_cast<size_t>(rest.data() + rest.size() - end));
    if (ec != std::errc() || unit.substr(0, 3) != " kB") return std::nullopt;
    return kib * 1024;
}

uint64_t total_memory_bytes() {
    if (auto text = fs::read_file("/proc/meminfo"))
        if (auto n = meminfo_total_bytes(*text)) return *n;
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

uint64_t available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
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

} // namespace pb::platform
