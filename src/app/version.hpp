#pragma once
// The application version: one constant per build, fixed when the program is
// linked (a release of another version links another version object).
#include <string_view>

namespace pb::app {
std::string_view version();
} // namespace pb::app
