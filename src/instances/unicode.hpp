#pragma once
// The few Unicode steps the instance rules need: counting and mapping
// characters (not bytes) and the lower-case form used to sort titles.
#include <string>
#include <string_view>

namespace pb::instances::unicode {

// Code points of UTF-8 text; a byte that does not start a valid sequence reads as U+FFFD.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
// The lower-case form of every character (simple case mapping).
std::string lower(std::string_view s);

} // namespace pb::instances::unicode
