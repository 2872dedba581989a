#pragma once
// Text helpers shared by every area: UTF-8 checks and repair, the Unicode
// white-space trim, and the few Unicode steps the record rules need
// (counting and mapping characters, not bytes; a lower-case form to sort by).
#include <cstddef>
#include <string>
#include <string_view>

namespace pb {

// Whether s is well-formed UTF-8.
bool utf8_valid(std::string_view s);
// The text with every byte that does not start a well-formed sequence read as U+FFFD.
std::string lossy_utf8(std::string_view s);
// The length of the Unicode white-space character at s[i], or 0 when there is none.
size_t unicode_space_len(std::string_view s, size_t i);
// Unicode white-space trim used by the guards and several record rules.
std::string trim(std::string_view s);

namespace unicode {

// Code points of UTF-8 text; a byte that does not start a valid sequence reads as U+FFFD.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
// The lower-case form of every character (simple case mapping).
std::string lower(std::string_view s);

} // namespace unicode
} // namespace pb
