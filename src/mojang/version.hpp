#pragma once
// The version description: the JSON document Mojang publishes for each game
// version (and the mod loaders use for theirs), read into records, and where
// descriptions and client jars live in the `meta` folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace pb::mojang {

namespace stdfs = std::filesystem;

struct OsRule {
    std::optional<std::string> name;
    std::optional<std::string> arch;
};

struct Rule {
    std::string action;
    std::optional<OsRule> os;
    std::optional<std::map<std::string, bool>> features;
};

// An element of an argument list: a plain text, or values used only when
// their rules allow them.
struct RuledArg {
    std::vector<Rule> rules;
    std::vector<std::string> value; // one text or several, in order
};
using Arg = std::variant<std::string, RuledArg>;

struct Arguments {
    std::vector<Arg> game;
    std::vector<Arg> jvm;
};

struct Artifact {
    std::optional<std::string> path;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<uint64_t> size;
};

struct LibDownloads {
    std::optional<Artifact> artifact;
    std::optional<std::map<std::string, Artifact>> classifiers;
};

struct Extract {
    std::vector<std::string> exclude;
};

struct Library {
    std::string name;
    std::optional<LibDownloads> downloads;
    std::optional<std::string> url;
    std::optional<std::vector<Rule>> rules;
    std::optional<std::map<std::string, std::string>> natives;
    std::optional<Extract> extract;
    std::optional<std::string> sha1;
    std::optional<uint64_t> size;
};

struct AssetIndexRef {
    std::string id;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<uint64_t> size;
};

struct AssetObject {
    std::string hash;
    uint64_t size = 0;
};

struct AssetIndex {
    std::map<std::string, AssetObject> objects;
    bool virtual_ = false; // "virtual"
    bool map_to_resources = false;
};

struct JavaVersion {
    std::string component;
    uint32_t major_version = 0; // "majorVersion"
};

struct LogFile {
    std::string id;
    std::string url;
    std::optional<std::string> sha1;
    std::optional<uint64_t> size;
};

struct LoggingClient {
    std::string argument;
    LogFile file;
};

struct Logging {
    std::optional<LoggingClient> client;
};

struct VersionJson {
    std::string id;
    std::optional<std::string> type;
    std::optional<std::string> inherits_from; // "inheritsFrom"
    std::optional<std::string> main_class;    // "mainClass"
    std::optional<std::string> minecraft_arguments;
    std::optional<Arguments> arguments;
    std::vector<Library> libraries;
    std::optional<AssetIndexRef> asset_index; // "assetIndex"
    std::optional<std::string> assets;
    std::optional<JavaVersion> java_version; // "javaVersion"
    std::optional<Logging> logging;
    std::optional<std::string> jar;
    std::optional<std::map<std::string, Artifact>> downloads;
};

// Strict readers; failures end with " at line L column C".
Result<VersionJson> parse_version_json(std::string_view text);
Result<AssetIndex> parse_asset_index(std::string_view text);
// The quick path of parse_asset_index for the plain published form; nothing
// when the text holds anything else.
std::optional<AssetIndex> read_plain_asset_index(std::string_view text);

// Folders of the meta folder (nothing is created).
stdfs::path versions_dir();
stdfs::path libraries_dir();
stdfs::path assets_dir();
// An id becomes a folder and file name only when it is a plain, safe file
// name; anything else fails with "unsafe file name rejected: {}".
Result<std::string> version_file_id(std::string_view id);
Result<stdfs::path> version_json_path(std::string_view id);
Result<stdfs::path> version_jar_path(const VersionJson& v);
Result<stdfs::path> client_jar_path(const VersionJson& v);

// Reads the stored description of id ("reading {}", "parsing {}").
Result<VersionJson> load_version_json(std::string_view id);
// The stored description, or the one the version manifest lists, downloaded.
Result<VersionJson> ensure_version_json(std::string_view id);

// The chain of id up to its root, folded into one description (no
// `inheritsFrom`, always a `jar`).
Result<VersionJson> resolve_version(std::string_view id);
// One fold step: the child's choices over the parent's.
VersionJson merge_versions(const VersionJson& child, const VersionJson& parent);
// The text by which the merge recognises one library in child and parent.
std::string library_key(std::string_view name);

} // namespace pb::mojang
