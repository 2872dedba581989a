// Reading and writing modrinth.index.json.
#include "modpack/index.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "instances/instance.hpp"
#include "paths/paths.hpp"

namespace pb::modpack {

namespace {

// An object whose every value is a JSON text.
Result<TextMap> text_map(const Json& v) {
    // Every member value must be a JSON string; the first one that is not fails, with its key as
    // context. An empty object gives an empty map, and since TextMap is a std::map the keys come
    // out sorted.
    PB_TRY(json::expect_object(v));
    TextMap out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        PB_ASSIGN_CTX(auto s, json::as_string(it.value()), fmt::format("field `{}`", it.key()));
        out.emplace(it.key(), std::move(s));
    }
    return out;
}

// A missing key fails here, and a present value that is not an object (null included) fails inside
// text_map, both naming the field.
Result<TextMap> req_map(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    if (!v) return Error(fmt::format("missing field `{}`", key));
    PB_ASSIGN_CTX(auto m, text_map(*v), fmt::format("field `{}`", key));
    return m;
}

// An absent key and an explicit null both give an empty optional. So reading "env": null and
// writing it back drops the key, since index_to_json writes env only when it is present.
Result<std::optional<TextMap>> opt_map(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    if (!v || v->is_null()) return std::optional<TextMap>();
    PB_ASSIGN_CTX(auto m, text_map(*v), fmt::format("field `{}`", key));
    return std::optional<TextMap>(std::move(m));
}

// The fields are read in this order, so a file that lacks both path and hashes reports only the
// missing path.
Result<PackFile> file_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct PackFile"));
    PackFile f;
    PB_ASSIGN(f.path, json::req_string(v, "path"));
    PB_ASSIGN(f.hashes, req_map(v, "hashes"));
    PB_ASSIGN(f.env, opt_map(v, "env"));
    PB_ASSIGN(f.downloads, json::req_strings(v, "downloads"));
    PB_ASSIGN(f.fileSize, json::req_u64(v, "fileSize"));
    return f;
}

// Keys are written in the map's sorted order, not the order they were read in: hashes read as
// sha512 then sha1 are written as sha1 then sha512.
Json text_map_json(const TextMap& m) {
    Json out = Json::object();
    for (const auto& [k, v] : m) instances::append_member(out, k.c_str(), v);
    return out;
}

} // namespace

// Files are parsed one by one so an error names its position: a third file without "path" fails
// under "field `files` element 2".
Result<Index> index_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct Index"));
    Index x;
    PB_ASSIGN(x.formatVersion, json::req_u32(v, "formatVersion"));
    PB_ASSIGN(x.game, json::req_string(v, "game"));
    PB_ASSIGN(x.versionId, json::req_string(v, "versionId"));
    PB_ASSIGN(x.name, json::req_string(v, "name"));
    PB_ASSIGN(x.summary, json::opt_string(v, "summary"));
    const Json* files = json::find(v, "files");
    if (!files) return Error("missing field `files`");
    if (!files->is_array()) return Error(fmt::format("field `files`: invalid type: {}, expected a sequence", json::describe(*files)));
    x.files.reserve(files->size());
    for (size_t i = 0; i < files->size(); ++i) {
        PB_ASSIGN_CTX(auto f, file_from_json((*files)[i]), fmt::format("field `files` element {}", i));
        x.files.push_back(std::move(f));
    }
    PB_ASSIGN(x.dependencies, req_map(v, "dependencies"));
    return x;
}

Result<Index> read_index(std::string_view text) {
    // Checked before parsing and without added context, so this message stays bare while every
    // later failure is wrapped.
    if (!utf8_valid(text)) return Error("modrinth.index.json is not valid UTF-8");
    PB_ASSIGN_CTX(Json v, json::parse_strict(text), "invalid modrinth.index.json");
    PB_ASSIGN_CTX(Index x, index_from_json(v), "invalid modrinth.index.json");
    return x;
}

// Members are appended in the records' declared order. env is left out when empty, while summary
// is always written.
Json index_to_json(const Index& x) {
    Json files = Json::array();
    for (const auto& f : x.files) {
        Json o = Json::object();
        instances::append_member(o, "path", f.path);
        instances::append_member(o, "hashes", text_map_json(f.hashes));
        if (f.env) instances::append_member(o, "env", text_map_json(*f.env));
        instances::append_member(o, "downloads", f.downloads);
        instances::append_member(o, "fileSize", f.fileSize);
        files.push_back(std::move(o));
    }
    Json out = Json::object();
    instances::append_member(out, "formatVersion", x.formatVersion);
    instances::append_member(out, "game", x.game);
    instances::append_member(out, "versionId", x.versionId);
    instances::append_member(out, "name", x.name);
    // An absent summary becomes an explicit null rather than a missing key.
    instances::append_member(out, "summary", x.summary ? Json(*x.summary) : Json(nullptr));
    instances::append_member(out, "files", std::move(files));
    instances::append_member(out, "dependencies", text_map_json(x.dependencies));
    return out;
}

std::string write_index(const Index& x) { return json::pretty(index_to_json(x)); }

Status check_format(const Index& x) {
    // Game and version are checked first, so a pack for another game reports the format error even
    // when it also has no Minecraft version.
    if (x.game != "minecraft" || x.formatVersion != 1) return Error("Unsupported modpack format");
    if (!x.dependencies.count("minecraft")) return Error("modpack has no Minecraft version");
    return {};
}

// The table's order sets the precedence: the first loader key found wins, so a map holding both
// fabric-loader and forge picks fabric. With none of them, the loader is "vanilla" and has no
// version.
Result<LoaderChoice> choose_loader(const TextMap& deps) {
    auto mc = deps.find("minecraft");
    if (mc == deps.end()) return Error("modpack has no Minecraft version");
    LoaderChoice c{mc->second, "vanilla", std::nullopt};
    static constexpr std::pair<const char*, const char*> KEYS[] = {
        {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"neoforge", "neoforge"}, {"forge", "forge"}};
    for (const auto& [key, loader] : KEYS) {
        auto it = deps.find(key);
        if (it == deps.end()) continue;
        c.loader = loader;
        // Only forge gets the game version as a prefix: minecraft "1.20.1" and forge "47.2.0" give
        // "1.20.1-47.2.0".
        c.loaderVersion = c.loader == "forge" ? fmt::format("{}-{}", c.gameVersion, it->second) : it->second;
        break;
    }
    return c;
}

// Without a loader version only "minecraft" is written, whatever the loader is; "vanilla" or an
// unknown loader also adds no key.
TextMap export_dependencies(std::string_view game, std::string_view loader,
                            const std::optional<std::string>& loader_version) {
    TextMap deps{{"minecraft", std::string(game)}};
    if (!loader_version) return deps;
    if (loader == "fabric") deps["fabric-loader"] = *loader_version;
    else if (loader == "quilt") deps["quilt-loader"] = *loader_version;
    else if (loader == "neoforge") deps["neoforge"] = *loader_version;
    else if (loader == "forge") {
        // Every leading "{game}-" is stripped, undoing choose_loader: game "1.20.1" with
        // "1.20.1-47.2.0" gives "47.2.0".
        std::string_view v = *loader_version;
        std::string prefix = std::string(game) + "-";
        while (!prefix.empty() && v.substr(0, prefix.size()) == prefix) v.remove_prefix(prefix.size());
        deps["forge"] = std::string(v);
    }
    return deps;
}

bool client_unsupported(const PackFile& f) {
    // No env, or no "client" key, counts as supported; only the exact text "unsupported" excludes
    // the file.
    if (!f.env) return false;
    auto it = f.env->find("client");
    return it != f.env->end() && it->second == "unsupported";
}

} // namespace pb::modpack
