#pragma once
// Standard Base64 reading (with padding).
#include <optional>
#include <string>
#include <string_view>

namespace pb {

// Nothing on a malformed text.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace pb
