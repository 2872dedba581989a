// The stored and replied forms of Instance, ContentEntry and PackSource.
#include "instances/instance.hpp"

#include <fmt/format.h>

#include "instances/compact_writer.hpp"

namespace pb::instances {
namespace {

void put(Json& o, const char* key, Json value) { append_member(o, key, std::move(value)); }

template <class T>
Json opt_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// A key with a default: absent gives the default; present (null included) must
// have the right type.
template <class T, class F>
Result<T> or_default(const Json& o, std::string_view key, T fallback, F read) {
    const Json* v = json::find(o, key);
    if (!v) return fallback;
    auto r = read(*v);
    if (!r) return Error(fmt::format("{} for field `{}`", r.error().to_string(), key));
    return std::move(*r);
}

Result<bool> bool_or(const Json& o, std::string_view key, bool fallback) {
    return or_default<bool>(o, key, fallback, json::as_bool);
}

Result<std::vector<ContentEntry>> read_content(const Json& o) {
    std::vector<ContentEntry> out;
    const Json* list = json::find(o, "content");
    if (!list) return out;
    if (!list->is_array())
        return Error(fmt::format("invalid type: {}, expected a sequence for field `content`", json::describe(*list)));
    out.reserve(list->size());
    for (const auto& e : *list) {
        auto r = content_entry_from_json(e);
        if (!r) return std::move(r).error().context("in field `content`");
        out.push_back(std::move(*r));
    }
    return out;
}

Result<std::optional<PackSource>> read_pack(const Json& o) {
    const Json* p = json::find(o, "pack");
    if (!p || p->is_null()) return std::optional<PackSource>{};
    auto r = pack_source_from_json(*p);
    if (!r) return std::move(r).error().context("in field `pack`");
    return std::optional<PackSource>(std::move(*r));
}

} // namespace

void append_member(Json& object, const char* key, Json value) {
    object.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

Result<PackSource> pack_source_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct PackSource"));
    PackSource p;
    PB_ASSIGN(p.projectId, json::opt_string(v, "projectId"));
    PB_ASSIGN(p.versionId, json::opt_string(v, "versionId"));
    PB_ASSIGN(p.name, json::req_string(v, "name"));
    PB_ASSIGN(p.versionNumber, json::opt_string(v, "versionNumber"));
    PB_ASSIGN(p.iconUrl, json::opt_string(v, "iconUrl"));
    return p;
}

Json pack_source_to_json(const PackSource& p) {
    Json o = Json::object();
    put(o, "projectId", opt_json(p.projectId));
    put(o, "versionId", opt_json(p.versionId));
    put(o, "name", p.name);
    put(o, "versionNumber", opt_json(p.versionNumber));
    put(o, "iconUrl", opt_json(p.iconUrl));
    return o;
}

Result<ContentEntry> content_entry_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct ContentEntry"));
    ContentEntry e;
    PB_ASSIGN(e.kind, json::req_string(v, "kind"));
    PB_ASSIGN(e.filename, json::req_string(v, "filename"));
    PB_ASSIGN(e.title, json::req_string(v, "title"));
    PB_ASSIGN(e.projectId, json::opt_string(v, "projectId"));
    PB_ASSIGN(e.versionId, json::opt_string(v, "versionId"));
    PB_ASSIGN(e.versionNumber, json::opt_string(v, "versionNumber"));
    PB_ASSIGN(e.sha1, json::opt_string(v, "sha1"));
    PB_ASSIGN(e.sha512, json::opt_string(v, "sha512"));
    PB_ASSIGN(e.size, json::opt_u64(v, "size"));
    PB_ASSIGN(e.downloadUrl, json::opt_string(v, "downloadUrl"));
    PB_ASSIGN(e.iconUrl, json::opt_string(v, "iconUrl"));
    PB_ASSIGN(e.incompatible, or_default<std::vector<std::string>>(v, "incompatible", {}, json::as_strings));
    PB_ASSIGN(e.world, json::opt_string(v, "world"));
    PB_ASSIGN(e.fromPack, bool_or(v, "fromPack", false));
    PB_ASSIGN(e.enabled, bool_or(v, "enabled", true));
    return e;
}

Json content_entry_to_json(const ContentEntry& e) {
    Json o = Json::object();
    put(o, "kind", e.kind);
    put(o, "filename", e.filename);
    put(o, "title", e.title);
    put(o, "projectId", opt_json(e.projectId));
    put(o, "versionId", opt_json(e.versionId));
    put(o, "versionNumber", opt_json(e.versionNumber));
    put(o, "sha1", opt_json(e.sha1));
    put(o, "sha512", opt_json(e.sha512));
    put(o, "size", opt_json(e.size));
    put(o, "downloadUrl", opt_json(e.downloadUrl));
    put(o, "iconUrl", opt_json(e.iconUrl));
    put(o, "incompatible", e.incompatible);
    put(o, "world", opt_json(e.world));
    put(o, "fromPack", e.fromPack);
    put(o, "enabled", e.enabled);
    return o;
}

Result<Instance> instance_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct Instance"));
    Instance i;
    PB_ASSIGN(i.id, json::req_string(v, "id"));
    PB_ASSIGN(i.name, json::req_string(v, "name"));
    PB_ASSIGN(i.gameVersion, json::req_string(v, "gameVersion"));
    PB_ASSIGN(i.loader, json::req_string(v, "loader"));
    PB_ASSIGN(i.loaderVersion, json::opt_string(v, "loaderVersion"));
    PB_ASSIGN(i.versionId, json::opt_string(v, "versionId"));
    PB_ASSIGN(i.memoryMb, json::req_u32(v, "memoryMb"));
    PB_ASSIGN(i.javaPath, json::opt_string(v, "javaPath"));
    PB_ASSIGN(i.jvmArgs, or_default<std::string>(v, "jvmArgs", "", json::as_string));
    PB_ASSIGN(i.width, json::opt_u32(v, "width"));
    PB_ASSIGN(i.height, json::opt_u32(v, "height"));
    PB_ASSIGN(i.icon, json::opt_string(v, "icon"));
    PB_ASSIGN(i.created, json::req_i64(v, "created"));
    PB_ASSIGN(i.lastPlayed, json::opt_i64(v, "lastPlayed"));
    PB_ASSIGN(i.playTimeSecs, or_default<uint64_t>(v, "playTimeSecs", 0, json::as_u64));
    PB_ASSIGN(i.content, read_content(v));
    PB_ASSIGN(i.pack, read_pack(v));
    PB_ASSIGN(i.pebblehornMod, bool_or(v, "pebblehornMod", true));
    PB_ASSIGN(i.clientEdition, bool_or(v, "clientEdition", false));
    PB_ASSIGN(i.perfDone, bool_or(v, "perfDone", false));
    PB_ASSIGN(i.uiPack, json::opt_bool(v, "uiPack"));
    PB_ASSIGN(i.brindlePack, bool_or(v, "brindlePack", false));
    PB_ASSIGN(i.pvpPackDone, bool_or(v, "pvpPackDone", false));
    return i;
}

Json instance_to_json(const Instance& i) {
    Json o = Json::object();
    put(o, "id", i.id);
    put(o, "name", i.name);
    put(o, "gameVersion", i.gameVersion);
    put(o, "loader", i.loader);
    put(o, "loaderVersion", opt_json(i.loaderVersion));
    put(o, "versionId", opt_json(i.versionId));
    put(o, "memoryMb", i.memoryMb);
    put(o, "javaPath", opt_json(i.javaPath));
    put(o, "jvmArgs", i.jvmArgs);
    put(o, "width", opt_json(i.width));
    put(o, "height", opt_json(i.height));
    put(o, "icon", opt_json(i.icon));
    put(o, "created", i.created);
    put(o, "lastPlayed", opt_json(i.lastPlayed));
    put(o, "playTimeSecs", i.playTimeSecs);
    Json content = Json::array();
    for (const auto& e : i.content) content.push_back(content_entry_to_json(e));
    put(o, "content", std::move(content));
    put(o, "pack", i.pack ? pack_source_to_json(*i.pack) : Json(nullptr));
    put(o, "pebblehornMod", i.pebblehornMod);
    put(o, "clientEdition", i.clientEdition);
    put(o, "perfDone", i.perfDone);
    put(o, "uiPack", opt_json(i.uiPack));
    put(o, "brindlePack", i.brindlePack);
    put(o, "pvpPackDone", i.pvpPackDone);
    return o;
}

namespace {

// Compact forms written directly, member for member as the *_to_json writers above.
void write_pack(CompactWriter& w, const PackSource& p) {
    w.begin_object();
    w.member("projectId", p.projectId);
    w.member("versionId", p.versionId);
    w.member("name", p.name);
    w.member("versionNumber", p.versionNumber);
    w.member("iconUrl", p.iconUrl);
    w.end_object();
}

void write_entry(CompactWriter& w, const ContentEntry& e) {
    w.begin_object();
    w.member("kind", e.kind);
    w.member("filename", e.filename);
    w.member("title", e.title);
    w.member("projectId", e.projectId);
    w.member("versionId", e.versionId);
    w.member("versionNumber", e.versionNumber);
    w.member("sha1", e.sha1);
    w.member("sha512", e.sha512);
    w.member("size", e.size);
    w.member("downloadUrl", e.downloadUrl);
    w.member("iconUrl", e.iconUrl);
    w.member("incompatible", e.incompatible);
    w.member("world", e.world);
    w.member("fromPack", e.fromPack);
    w.member("enabled", e.enabled);
    w.end_object();
}

void write_instance_head(CompactWriter& w, const Instance& i, std::string_view id) {
    w.member("id", id);
    w.member("name", i.name);
    w.member("gameVersion", i.gameVersion);
    w.member("loader", i.loader);
    w.member("loaderVersion", i.loaderVersion);
    w.member("versionId", i.versionId);
    w.member("memoryMb", i.memoryMb);
    w.member("javaPath", i.javaPath);
    w.member("jvmArgs", i.jvmArgs);
    w.member("width", i.width);
    w.member("height", i.height);
    w.member("icon", i.icon);
    w.member("created", i.created);
    w.member("lastPlayed", i.lastPlayed);
    w.member("playTimeSecs", i.playTimeSecs);
}

} // namespace

void write_instance(CompactWriter& w, const Instance& i) { write_instance(w, i, i.id); }

void write_instance(CompactWriter& w, const Instance& i, std::string_view id) {
    w.begin_object();
    write_instance_head(w, i, id);
    w.key("content");
    w.begin_array();
    for (const auto& e : i.content) write_entry(w, e);
    w.end_array();
    w.key("pack");
    if (i.pack) write_pack(w, *i.pack);
    else w.null();
    w.member("pebblehornMod", i.pebblehornMod);
    w.member("clientEdition", i.clientEdition);
    w.member("perfDone", i.perfDone);
    w.member("uiPack", i.uiPack);
    w.member("brindlePack", i.brindlePack);
    w.member("pvpPackDone", i.pvpPackDone);
    w.end_object();
}

std::string instance_reply_json(const Instance& i) {
    std::string out;
    out.reserve(1024 + 512 * i.content.size());
    CompactWriter w(out);
    write_instance(w, i);
    return out;
}

} // namespace pb::instances
