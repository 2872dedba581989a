#pragma once
// The FPS boost: eight performance settings written into an instance's options.txt.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pb::extras {

struct FpsBoostRow {
    std::string_view key;
    std::string_view value;
    std::string_view label;
    bool only_lower; // the two distances are never raised
};

inline constexpr FpsBoostRow FPS_BOOST_TABLE[] = {
    {"enableVsync", "false", "VSync off", false},
    {"maxFps", "260", "Unlimited frame rate", false},
    {"renderDistance", "10", "Render distance 10", true},
    {"simulationDistance", "6", "Simulation distance 6", true},
    {"entityShadows", "false", "Entity shadows off", false},
    {"biomeBlendRadius", "1", "Biome blend 3x3", false},
    {"prioritizeChunkUpdates", "0", "Threaded chunk builder", false},
    {"particles", "1", "Particles: decreased", false},
};

// Applies the table to the instance's options.txt and returns the labels of the
// rows that changed, in table order. The file is rewritten every time.
Result<std::vector<std::string>> apply_fps_boost(std::string_view id);

} // namespace pb::extras
