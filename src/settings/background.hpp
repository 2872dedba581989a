#pragma once
// The custom background image: a copy in the backgrounds folder, named by the
// `background` setting.
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "settings/settings.hpp"

namespace pb::settings {

inline constexpr uint64_t kBackgroundMaxBytes = 26214400; // 25 MiB

// Copies `source` into the backgrounds folder and records its name; null
// clears the setting (older images stay). Answers the settings as stored.
Result<Settings> set_background(const std::optional<std::string>& source);
// The full path of the custom background, or none when unset or missing.
std::optional<std::string> background_path();

} // namespace pb::settings
