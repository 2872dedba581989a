#pragma once
// Rules that make libraries and arguments conditional, and Maven coordinates.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mojang/version.hpp"
#include "platform/os_constants.hpp"

namespace pb::mojang {

using Features = std::map<std::string, bool>;

// Whether the rule list admits something on the given platform: an empty
// list allows; otherwise the action of the last applying rule decides, and a
// list in which no rule applies denies.
bool rules_allow(const std::vector<Rule>& rules, const Features& features,
                 const platform::OsConstants& os = platform::host_os());

// "group:artifact:version[:classifier][@ext]" -> "group/path/artifact/version/file";
// fewer than three parts fails with "bad maven coordinate: {}".
Result<std::string> maven_path(std::string_view coordinate);

} // namespace pb::mojang
