#pragma once
// modrinth.index.json: the two records of a modpack's index, its strict reader
// and its writer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::modpack {

using TextMap = std::map<std::string, std::string>;

// One file the pack downloads instead of carrying it.
struct PackFile {
    std::string path;
    TextMap hashes;
    std::optional<TextMap> env;
    std::vector<std::string> downloads;
    uint64_t fileSize = 0;
    bool operator==(const PackFile&) const = default;
};

struct Index {
    uint32_t formatVersion = 1;
    std::string game;
    std::string versionId;
    std::string name;
    std::optional<std::string> summary;
    std::vector<PackFile> files;
    TextMap dependencies;
    bool operator==(const Index&) const = default;
};

// The index text as an Index. Text that is not UTF-8 fails bare; anything else
// the reader refuses (syntax, a duplicated key, a missing key, a wrong type or
// range) fails with "invalid modrinth.index.json" over the reason. Keys the
// records do not declare are skipped.
Result<Index> read_index(std::string_view text);
Result<Index> index_from_json(const Json& v);

// Pretty-printed, two-space indent, declared key order, no final newline.
Json index_to_json(const Index& index);
std::string write_index(const Index& index);

// The pack's acceptance rules that need no file system: "Unsupported modpack
// format" and "modpack has no Minecraft version".
Status check_format(const Index& index);

// The instance's loader fields chosen from `dependencies`.
struct LoaderChoice {
    std::string gameVersion;
    std::string loader; // "fabric", "quilt", "neoforge", "forge" or "vanilla"
    std::optional<std::string> loaderVersion;
};
// Requires "minecraft" ("modpack has no Minecraft version").
Result<LoaderChoice> choose_loader(const TextMap& dependencies);
// The dependencies an instance exports as: "minecraft" and at most one loader key.
TextMap export_dependencies(std::string_view game_version, std::string_view loader,
                            const std::optional<std::string>& loader_version);

// True when `env` leaves the file out of a client ("client": "unsupported").
bool client_unsupported(const PackFile& file);

} // namespace pb::modpack
