#pragma once
// Mojang's Java runtime list (all.json) and the file manifest of one runtime.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::java {

struct ManifestRef {
    std::string url;
    std::optional<std::string> sha1;
};
// platform -> component -> entries (each entry's `manifest`).
using RuntimeList = std::map<std::string, std::map<std::string, std::vector<ManifestRef>>>;
Result<RuntimeList> runtime_list_from_json(const Json& v);

struct RawDownload {
    std::string url;
    std::string sha1;
    uint64_t size = 0;
};

struct RuntimeFile {
    std::string type; // "file", "directory", "link"
    std::optional<bool> executable;
    std::optional<RawDownload> raw; // downloads.raw
    std::optional<std::string> target;
};

struct RuntimeManifest {
    std::map<std::string, RuntimeFile> files;
};
Result<RuntimeManifest> parse_runtime_manifest(std::string_view text);

// Files flagged executable get mode 0755.
Status apply_modes(const std::filesystem::path& folder, const RuntimeManifest& m);
// Links are made only when their target is relative and stays inside the
// runtime folder; others are left out. Returns how many were made.
size_t apply_links(const std::filesystem::path& folder, const RuntimeManifest& m);

} // namespace pb::java
