// Where descriptions and client jars live, and reading a stored description.
#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "mojang/version.hpp"
#include "paths/paths.hpp"

namespace pb::mojang {

stdfs::path versions_dir() { return meta_dir() / "versions"; }
stdfs::path libraries_dir() { return meta_dir() / "libraries"; }
stdfs::path assets_dir() { return meta_dir() / "assets"; }

// The id is accepted only when safe_file_name returns it unchanged. Any id it would alter, or
// reject, fails here rather than being silently rewritten, so a path always names the file the id
// says.
Result<std::string> version_file_id(std::string_view id) {
    auto safe = safe_file_name(id);
    if (!safe || *safe != id) return Error(fmt::format("unsafe file name rejected: {}", id));
    return std::string(id);
}

Result<stdfs::path> version_json_path(std::string_view id) {
    PB_ASSIGN(auto name, version_file_id(id));
    // Layout: versions/<id>/<id>.json.
    return versions_dir() / fs::path_from_utf8(name) / fs::path_from_utf8(name + ".json");
}

Result<stdfs::path> version_jar_path(const VersionJson& v) {
    PB_ASSIGN(auto name, version_file_id(v.id));
    return versions_dir() / fs::path_from_utf8(name) / fs::path_from_utf8(name + ".jar");
}

Result<stdfs::path> client_jar_path(const VersionJson& v) {
    // The jar member, when set, names the client jar instead of the version's own id; either name
    // goes through the same check.
    PB_ASSIGN(auto name, version_file_id(v.jar ? *v.jar : v.id));
    return versions_dir() / fs::path_from_utf8(name) / fs::path_from_utf8(name + ".jar");
}

Result<VersionJson> load_version_json(std::string_view id) {
    PB_ASSIGN(auto path, version_json_path(id));
    PB_ASSIGN_CTX(auto text, fs::read_file(path), "reading " + fs::path_to_utf8(path));
    // Invalid UTF-8 is refused before parsing, with the same reading context as an I/O failure.
    if (!utf8_valid(text))
        return Error("stream did not contain valid UTF-8").context("reading " + fs::path_to_utf8(path));
    return parse_version_json(text).context("parsing " + fs::path_to_utf8(path));
}

} // namespace pb::mojang
