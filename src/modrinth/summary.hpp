#pragma once
// The result of every content installation.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace pb::modrinth {

struct InstallSummary {
    std::vector<std::string> installed;
    std::vector<std::string> skipped;
    std::vector<std::string> warnings;
};

// {"installed":[...],"skipped":[...],"warnings":[...]} in this order.
Json to_json(const InstallSummary& s);

} // namespace pb::modrinth
