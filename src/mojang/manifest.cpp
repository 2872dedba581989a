/*
 * Reads the version manifest into records through strict field readers and writes the same shape
 * back out. The network copy is preferred; each successful fetch is re-serialised into the cache.
 * Because manifest_to_json emits the keys that `manifest` requires, the cache reads back through
 * parse_manifest. Cache and network failures never mix: a cache failure yields the network error.
 */
#include "mojang/manifest.hpp"

#include "core/fs.hpp"
#include "core/json_reader.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"

namespace pb::mojang {

namespace rd = json::rd;

namespace {

using rd::Ctx;

Result<Latest> latest(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Latest"));
    Latest l;
    PB_ASSIGN(l.release, rd::req(c, v, "release", rd::str));
    PB_ASSIGN(l.snapshot, rd::req(c, v, "snapshot", rd::str));
    return l;
}

// id, type, url and releaseTime are required, and any one missing fails the whole manifest; sha1
// may be absent.
Result<ManifestVersion> manifest_version(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct ManifestVersion"));
    ManifestVersion m;
    PB_ASSIGN(m.id, rd::req(c, v, "id", rd::str));
    PB_ASSIGN(m.type, rd::req(c, v, "type", rd::str));
    PB_ASSIGN(m.url, rd::req(c, v, "url", rd::str));
    PB_ASSIGN(m.release_time, rd::req(c, v, "releaseTime", rd::str));
    PB_ASSIGN(m.sha1, rd::opt(c, v, "sha1", rd::str));
    return m;
}

Result<Manifest> manifest(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct Manifest"));
    Manifest m;
    PB_ASSIGN(m.latest, rd::req(c, v, "latest", latest));
    // Each list element is read as a ManifestVersion; a bad element fails the manifest.
    PB_ASSIGN(m.versions, rd::req(c, v, "versions", [](Ctx& cc, const Json& l) { return rd::list(cc, l, manifest_version); }));
    return m;
}

stdfs::path cache_path() { return cache_dir() / "version_manifest_v2.json"; }

Result<Manifest> read_cache() {
    PB_ASSIGN(auto text, fs::read_file(cache_path()));
    return parse_manifest(text);
}

} // namespace

Result<Manifest> manifest_from_json(const Json& v) {
    rd::Doc doc; // no text: messages without a position
    Ctx c(doc);
    return manifest(c, v);
}

Result<Manifest> parse_manifest(std::string_view text) { return rd::read_text(text, manifest); }

Json manifest_to_json(const Manifest& m) {
    Json versions = Json::array();
    for (const auto& v : m.versions) {
        // An absent sha1 is written as JSON null rather than left out.
        versions.push_back(Json{{"id", v.id}, {"type", v.type}, {"url", v.url}, {"releaseTime", v.release_time},
                                {"sha1", v.sha1 ? Json(*v.sha1) : Json(nullptr)}});
    }
    return Json{{"latest", {{"release", m.latest.release}, {"snapshot", m.latest.snapshot}}}, {"versions", versions}};
}

Result<Manifest> fetch_manifest() {
    auto fetched = net::get_json_as<Manifest>(MANIFEST_URL, manifest_from_json);
    if (fetched) {
        (void)fs::write_atomic(cache_path(), json::pretty(manifest_to_json(*fetched))); // best effort
        return fetched;
    }
    auto cached = read_cache();
    if (cached) return cached;
    // Both copies failed: the network error is the one reported.
    return fetched;
}

} // namespace pb::mojang
