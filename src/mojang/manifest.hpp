#pragma once
// Mojang's list of published game versions, with its last good copy cached.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::mojang {

inline constexpr const char* MANIFEST_URL = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";

struct Latest {
    std::string release;
    std::string snapshot;
};

struct ManifestVersion {
    std::string id;
    std::string type;
    std::string url;
    std::string release_time; // "releaseTime"
    std::optional<std::string> sha1;
};

struct Manifest {
    Latest latest;
    std::vector<ManifestVersion> versions;
};

Result<Manifest> manifest_from_json(const Json& v);
Result<Manifest> parse_manifest(std::string_view text);
Json manifest_to_json(const Manifest& m);

// The network copy (rewriting the cache), else the cached copy, else the
// network error.
Result<Manifest> fetch_manifest();

} // namespace pb::mojang
