/*
 * Puts a small Modrinth catalogue on an HttpsServer by registering fixed replies and route
 * handlers as projects and versions are added. project() serves the project object and, on the
 * first call for an id, registers that project's version-list route. version() fills in defaults,
 * serves the version object and its file bytes, and appends the object to lists_. The list and
 * hash-lookup handlers read lists_ while the server answers requests, so every access to it takes
 * m_. A project needs project() before its versions are added, because a later project() call
 * finds the id already in lists_ and registers no list route.
 */
#pragma once
// A small Modrinth catalogue on the loopback HTTPS server: projects, versions,
// their version lists (honouring the loader and game-version filters) and the
// files on the CDN with their real digests. Shared by the tests and the benchmark.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "core/json.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace pbtest {

// Empty filename and content are filled in by version(), not here.
struct FakeVersion {
    std::string id;
    std::string project;
    std::string number = "1.0";
    std::vector<std::string> game_versions = {"1.21.1"};
    std::vector<std::string> loaders = {"fabric"};
    std::vector<pb::Value> deps; // catalogue dependency objects
    std::string filename;        // default "{id}.jar"
    std::string content;         // default "jar of {id}"
    pb::Value files;             // when set, replaces the generated file list
    std::string name;            // the version's display name, when set
};

// A null pointer leaves that field JSON null: dep("required", nullptr, "L1") gives project_id null
// and version_id "L1".
inline pb::Value dep(const char* type, const char* project, const char* version = nullptr) {
    pb::Value d = {{"dependency_type", type}, {"project_id", nullptr}, {"version_id", nullptr}};
    if (project) d["project_id"] = project;
    if (version) d["version_id"] = version;
    return d;
}

class FakeCatalogue {
public:
    explicit FakeCatalogue(HttpsServer& server) : server_(server) {}

    // Calling this again for an id serves the project object again but keeps its version list and
    // its single route.
    void project(const std::string& id, const std::string& title, const std::string& type = "mod") {
        pb::Value p = {{"id", id}, {"slug", id}, {"title", title}, {"project_type", type},
                       {"icon_url", "https://cdn.modrinth.com/data/" + id + "/icon.png"}};
        server_.serve("/v2/project/" + id, p.dump(), "application/json");
        std::lock_guard g(m_);
        if (!lists_.count(id)) {
            // Creates an empty list, so a project with no versions yet answers [].
            lists_[id];
            server_.route("GET", "/v2/project/" + id + "/version",
                          [this, id](const HttpRequest& r) { return list_reply(id, r); });
        }
    }

    // Taking the version by value lets the defaults be filled in without changing the caller's
    // copy; the returned object is the one served.
    pb::Value version(FakeVersion v) {
        if (v.filename.empty()) v.filename = v.id + ".jar";
        if (v.content.empty()) v.content = "jar of " + v.id;
        std::string path = "/data/" + v.project + "/versions/" + v.id + "/" + v.filename;
        pb::Value obj = {{"id", v.id}, {"project_id", v.project}, {"version_number", v.number},
                         {"game_versions", v.game_versions}, {"loaders", v.loaders},
                         {"dependencies", pb::Value(v.deps)}};
        if (!v.name.empty()) obj["name"] = v.name;
        // Only a generated file list gets bytes on the server; a given list points wherever its
        // URLs say.
        if (v.files.is_null()) {
            obj["files"] = pb::Value::array({file_obj("https://cdn.modrinth.com" + path, v.filename, v.content)});
            server_.serve(path, v.content);
        } else {
            obj["files"] = v.files;
        }
        server_.serve("/v2/version/" + v.id, obj.dump(), "application/json");
        std::lock_guard g(m_);
        // Versions are appended in call order, and list replies keep that order.
        lists_[v.project].push_back(obj);
        return obj;
    }

    // POST /v2/version_files: the known versions whose files carry the asked
    // SHA-512 digests, keyed by digest; unknown digests are absent.
    void serve_hash_lookup() {
        server_.route("POST", "/v2/version_files", [this](const HttpRequest& r) {
            auto asked = pb::Value::parse(r.body);
            pb::Value out = pb::Value::object();
            std::lock_guard g(m_);
            // When two versions carry the same digest, the last match in project-id order, then
            // insertion order, is the one kept.
            for (const auto& h : asked["hashes"])
                for (const auto& [project, list] : lists_)
                    for (const auto& v : list)
                        for (const auto& f : v["files"])
                            if (f["hashes"]["sha512"] == h) out[h.get<std::string>()] = v;
            return Reply::json(out.dump());
        });
    }

    // The size and both digests are computed from content, so a download of exactly those bytes
    // passes the checks.
    static pb::Value file_obj(const std::string& url, const std::string& name, const std::string& content) {
        return {{"url", url}, {"filename", name}, {"primary", true}, {"size", content.size()},
                {"hashes", {{"sha1", sha1_of(content)}, {"sha512", sha512_of(content)}}}};
    }

private:
    Reply list_reply(const std::string& id, const HttpRequest& r) {
        // An absent query key gives null, which any_in treats as matching every version; a present
        // key is parsed as a JSON array such as ["fabric"].
        auto filter = [&](const char* key) {
            std::string q = r.query(key);
            return q.empty() ? pb::Value() : pb::Value::parse(q);
        };
        pb::Value loaders = filter("loaders"), games = filter("game_versions");
        auto any_in = [](const pb::Value& want, const pb::Value& have) {
            if (want.is_null()) return true;
            for (const auto& w : want)
                for (const auto& h : have)
                    if (w == h) return true;
            return false;
        };
        pb::Value out = pb::Value::array();
        std::lock_guard g(m_);
        for (const auto& v : lists_[id])
            if (any_in(loaders, v["loaders"]) && any_in(games, v["game_versions"])) out.push_back(v);
        return Reply::json(out.dump());
    }

    HttpsServer& server_;
    // Guards lists_ against the server's handler threads.
    std::mutex m_;
    std::map<std::string, std::vector<pb::Value>> lists_;
};

} // namespace pbtest
