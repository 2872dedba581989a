/*
 * Reads catalogue version objects into MrVersion, MrDep and MrFile. Each reader stops at the first
 * missing or mistyped field, with an error naming that field. List and hash-map errors are wrapped
 * with the enclosing field name. parse_version reads many values and drops those that fail.
 */
#include "modrinth/version.hpp"

#include <fmt/format.h>

namespace pb::modrinth {

namespace {

// A list field that defaults to empty when the key is absent (null is a wrong type).
Result<std::vector<std::string>> strings_or_empty(const Json& obj, std::string_view key) {
    // An absent key gives an empty list, but a present one must be a list of strings, so null
    // fails.
    if (!json::find(obj, key)) return std::vector<std::string>{};
    return json::req_strings(obj, key);
}

// A missing required key fails; a missing optional one gives an empty list. A non-array value, or
// any bad element, fails the whole list, e.g. "invalid type: ..., expected a sequence for field
// `files`".
template <class T, class F>
Result<std::vector<T>> read_list(const Json& obj, std::string_view key, bool required, F reader) {
    const Json* v = json::find(obj, key);
    if (!v) {
        if (required) return Error(fmt::format("missing field `{}`", key));
        return std::vector<T>{};
    }
    auto wrong = [&](const Error& e) { return Error(fmt::format("{} for field `{}`", e.to_string(), key)); };
    if (!v->is_array()) return wrong(Error(fmt::format("invalid type: {}, expected a sequence", json::describe(*v))));
    std::vector<T> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto r = reader(e);
        if (!r) return wrong(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

Result<std::map<std::string, std::string>> read_hashes(const Json& obj) {
    const Json* v = json::find(obj, "hashes");
    if (!v) return Error("missing field `hashes`");
    auto wrong = [](const std::string& what) { return Error(fmt::format("{} for field `hashes`", what)); };
    if (!v->is_object()) return wrong(fmt::format("invalid type: {}, expected a map", json::describe(*v)));
    std::map<std::string, std::string> out;
    // Every digest must be a string; algorithm names are kept exactly as they appear.
    for (const auto& [name, digest] : v->items()) {
        if (!digest.is_string())
            return wrong(fmt::format("invalid type: {}, expected a string", json::describe(digest)));
        out[name] = digest.get<std::string>();
    }
    return out;
}

} // namespace

// Gives nullopt when the file lists no digest under that algorithm name.
std::optional<std::string> MrFile::hash(const std::string& name) const {
    auto it = hashes.find(name);
    if (it == hashes.end()) return std::nullopt;
    return it->second;
}

Result<MrFile> read_file(const Json& v) {
    PB_TRY(json::expect_object(v, "struct MrFile"));
    MrFile f;
    PB_ASSIGN(f.url, json::req_string(v, "url"));
    PB_ASSIGN(f.filename, json::req_string(v, "filename"));
    PB_ASSIGN(f.primary, json::req_bool(v, "primary"));
    PB_ASSIGN(f.size, json::req_u64(v, "size"));
    PB_ASSIGN(f.hashes, read_hashes(v));
    return f;
}

Result<MrDep> read_dep(const Json& v) {
    PB_TRY(json::expect_object(v, "struct MrDep"));
    MrDep d;
    PB_ASSIGN(d.version_id, json::opt_string(v, "version_id"));
    PB_ASSIGN(d.project_id, json::opt_string(v, "project_id"));
    PB_ASSIGN(d.dependency_type, json::req_string(v, "dependency_type"));
    return d;
}

Result<MrVersion> read_version(const Json& v) {
    PB_TRY(json::expect_object(v, "struct MrVersion"));
    MrVersion out;
    PB_ASSIGN(out.id, json::req_string(v, "id"));
    PB_ASSIGN(out.project_id, json::req_string(v, "project_id"));
    PB_ASSIGN(out.version_number, json::req_string(v, "version_number"));
    PB_ASSIGN(out.game_versions, strings_or_empty(v, "game_versions"));
    PB_ASSIGN(out.loaders, strings_or_empty(v, "loaders"));
    // Dependencies may be absent but files may not. An object without "files" is unreadable, while
    // an empty files array is accepted.
    PB_ASSIGN(out.dependencies, read_list<MrDep>(v, "dependencies", false, read_dep));
    PB_ASSIGN(out.files, read_list<MrFile>(v, "files", true, read_file));
    return out;
}

// Converts the Value to Json and reuses the Json reader, so both overloads fail on the same input.
Result<MrVersion> read_version(const Value& v) { return read_version(Json(v)); }

std::vector<MrVersion> parse_version(const std::vector<Value>& values) {
    std::vector<MrVersion> out;
    out.reserve(values.size());
    for (const auto& v : values)
        if (auto r = read_version(v)) out.push_back(std::move(*r));
    return out;
}

} // namespace pb::modrinth
