#pragma once
// Case mapping of single characters by the system's tables.

namespace pb::platform {

// The simple lower-case mapping of the character `c` (a Unicode code point);
// `c` itself when it has none.
char32_t lower_char(char32_t c);

} // namespace pb::platform
