#pragma once
// Usage figures of running games, read from /proc.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace pb::launch {

struct ProcessSample {
    uint64_t rss_bytes = 0;
    uint64_t cpu_ticks = 0;   // user + system time, in clock ticks
    uint64_t start_ticks = 0; // start time after boot, in clock ticks
};

// The figures of /proc/<pid>/stat; nullopt when the text is not one.
std::optional<ProcessSample> parse_proc_stat(std::string_view stat, uint64_t page_size);

// The game_stats reply: [{instance, memoryMb, cpu}] for each running game
// whose process is there. CPU is the share of one processor used since the
// previous call (since the process started, the first time), divided by the
// number of processors.
Json game_stats();

} // namespace pb::launch
