#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional pre-release and build parts)
// and their ordering.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace pb::updates {

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre; // dot-separated identifiers; empty for a release
};

// "invalid version {text}" for anything that is not a semantic version
// (a leading "v" is not accepted).
Result<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 under semantic-version precedence (build metadata ignored).
int compare(const SemVer& a, const SemVer& b);

} // namespace pb::updates
