#pragma once
// The three records read from the catalogue's version objects. Only the keys
// declared here are read; a missing required key or a value of the wrong type
// makes the whole record unreadable, naming the field.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::modrinth {

struct MrFile {
    std::string url;
    std::string filename;
    bool primary = false;
    uint64_t size = 0;
    std::map<std::string, std::string> hashes; // "sha1", "sha512", ...
    std::optional<std::string> hash(const std::string& name) const;
};

struct MrDep {
    std::optional<std::string> version_id;
    std::optional<std::string> project_id;
    std::string dependency_type;
};

struct MrVersion {
    std::string id;
    std::string project_id;
    std::string version_number;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    std::vector<MrDep> dependencies;
    std::vector<MrFile> files;
};

Result<MrFile> read_file(const Json& v);
Result<MrDep> read_dep(const Json& v);
Result<MrVersion> read_version(const Json& v);
Result<MrVersion> read_version(const Value& v);

// Reads each value as a version; unreadable values are dropped, order kept.
std::vector<MrVersion> parse_version(const std::vector<Value>& values);

} // namespace pb::modrinth
