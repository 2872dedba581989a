/*
 * Looks for newer versions of an instance's content. Entries with a project id and a SHA-512 are
 * grouped by kind. Each non-empty group sends its hashes in one POST to the version-files update
 * endpoint, filtered by the instance's game version and the group's loaders. Each entry whose
 * returned latest version id differs from its recorded one becomes a ContentUpdate row, in group
 * order and then content order.
 */
#include "modrinth/updates.hpp"

#include <map>

#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/hashes.hpp"
#include "net/net.hpp"

namespace pb::modrinth {

namespace {

struct Group {
    const char* kind;
    std::vector<std::string> loaders;
};

// Only entries carrying both a project id and a hash can be looked up.
bool is_candidate(const ContentEntry& e) { return e.projectId && e.sha512; }

Value request_body(const Instance& inst, const std::vector<std::string>& hashes, const Group& g) {
    Value body = Value::object();
    body["algorithm"] = "sha512";
    body["game_versions"] = Value::array({inst.gameVersion});
    body["hashes"] = hashes;
    // The shader group has no loaders, so its body leaves out the key and is not filtered by
    // loader.
    if (!g.loaders.empty()) body["loaders"] = g.loaders;
    return body;
}

// The latest versions of one group's hashes; none when the catalogue refused.
Result<std::optional<std::map<std::string, Value>>> latest_versions(const Value& body) {
    PB_ASSIGN(net::Response resp, post_json("/version_files/update", body));
    // Any status outside 200..299 gives an empty optional, so check_updates skips that kind
    // instead of failing.
    if (resp.status < 200 || resp.status > 299) return std::optional<std::map<std::string, Value>>{};
    PB_ASSIGN(auto map, decode_hash_map(api_url("/version_files/update"), resp.body));
    return std::optional<std::map<std::string, Value>>(std::move(map));
}

std::string text_or_empty(const Value& v, const char* key) { return text_member(v, key).value_or(""); }

void collect_rows(const std::vector<const ContentEntry*>& entries, const std::map<std::string, Value>& latest,
                  std::vector<ContentUpdate>& rows) {
    for (const ContentEntry* e : entries) {
        // The reply is keyed by the hashes sent; an entry whose hash is absent gets no row.
        auto it = latest.find(*e->sha512);
        if (it == latest.end()) continue;
        std::string id = text_or_empty(it->second, "id");
        // A missing id, or one equal to the recorded version id, means nothing newer. An entry
        // with no recorded version id is listed whenever an id comes back.
        if (id.empty() || (e->versionId && *e->versionId == id)) continue;
        rows.push_back({e->filename, e->kind, e->title, e->versionNumber, text_or_empty(it->second, "version_number"),
                        std::move(id)});
    }
}

} // namespace

Json to_json(const ContentUpdate& u) {
    Json out = Json::object();
    out["filename"] = u.filename;
    out["kind"] = u.kind;
    out["title"] = u.title;
    // An unknown current version is written as JSON null.
    out["current"] = u.current ? Json(*u.current) : Json(nullptr);
    out["latest"] = u.latest;
    out["versionId"] = u.versionId;
    return out;
}

Result<std::vector<ContentUpdate>> check_updates(std::string_view instance_id) {
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    std::vector<ContentUpdate> rows;
    // Mods use loader_filter of the instance's loader and resource packs the "minecraft" loader;
    // shaders go unfiltered.
    const Group groups[] = {{"mod", loader_filter(inst.loader)}, {"resourcepack", {"minecraft"}}, {"shader", {}}};
    for (const auto& g : groups) {
        std::vector<const ContentEntry*> entries;
        std::vector<std::string> hashes;
        for (const auto& e : inst.content) {
            if (!is_candidate(e) || e.kind != g.kind) continue;
            entries.push_back(&e);
            hashes.push_back(*e.sha512);
        }
        if (hashes.empty()) continue;
        // A transport failure or an undecodable body returns from the whole check, dropping rows
        // already gathered for earlier kinds.
        PB_ASSIGN(auto latest, latest_versions(request_body(inst, hashes, g)));
        if (latest) collect_rows(entries, *latest, rows);
    }
    return rows;
}

} // namespace pb::modrinth
