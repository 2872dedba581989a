#pragma once
// Machine facts for the system_info command and the game statistics. Linux:
// read from /proc and sysconf; Windows: from the system's own calls.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pb::platform {

// "linux" or "windows"; the game rules use the same name.
std::string_view os_name();
// The processor architecture this build runs on ("x86_64", "aarch64").
std::string_view arch_name();
// Total physical memory in bytes; 0 when the system does not report it.
uint64_t total_memory_bytes();
// Processors this process may run on; 1 when that cannot be determined.
uint64_t available_cpus();

// Processors online (all of them, whatever this process may use); at least 1.
uint64_t online_cpus();
// The memory page size and the clock ticks per second that process times count in.
uint64_t page_size();
double clock_ticks_per_second();

// What one running process has used so far.
struct ProcessUsage {
    uint64_t resident_bytes = 0; // resident memory (Windows: the working set)
    uint64_t cpu_time_ns = 0;    // user and system time
    uint64_t age_ns = 0;         // time since it started
};
// A running process's figures; absent when it has ended or cannot be read.
std::optional<ProcessUsage> process_usage(int pid);

// The figures of a /proc/PID/stat text, with the page size, the clock ticks
// per second and the system's uptime in seconds; absent when the text is not
// one (Linux only).
std::optional<ProcessUsage> usage_from_proc_stat(std::string_view stat, uint64_t page_size, double ticks_per_second,
                                                 double uptime_seconds);

// MemTotal of a /proc/meminfo text, in bytes (Linux only).
std::optional<uint64_t> meminfo_total_bytes(std::string_view meminfo);

} // namespace pb::platform
