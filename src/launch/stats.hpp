#pragma once
// Usage figures of running games, from the platform layer's process figures.
#include "core/json.hpp"

namespace pb::launch {

// The game_stats reply: [{instance, memoryMb, cpu}] for each running game
// whose process is there. CPU is the share of one processor used since the
// previous call (since the process started, the first time), divided by the
// number of processors.
Json game_stats();

} // namespace pb::launch
