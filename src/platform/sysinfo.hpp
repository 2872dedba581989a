#pragma once
// Machine facts for the system_info command, read from /proc and sysconf.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pb::platform {

// "linux" here; the game rules use the same name.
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

// MemTotal of a /proc/meminfo text, in bytes.
std::optional<uint64_t> meminfo_total_bytes(std::string_view meminfo);

} // namespace pb::platform
