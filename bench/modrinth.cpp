// Catalogue benchmark against a loopback fake of the API and CDN:
//  1. hash lookup (POST /version_files) and update check (POST /version_files/update)
//     for 10, 200 and 2,000 installed files, beside the time to hash those files,
//     and beside sha512sum over the files plus curl sending the same requests;
//  2. installing a project whose dependencies form a chain of ten, counting the
//     requests per address (each version and project should be fetched once),
//     beside curl fetching the same addresses in one run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/modrinth/fake_catalogue.hpp"
#include "core/events.hpp"
#include "instances/instance.hpp"
#include "modrinth/hashes.hpp"
#include "modrinth/install.hpp"
#include "modrinth/updates.hpp"
#include "net/net.hpp"
#include "progress/progress.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pb;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Answers every hash it is asked about with a version object. The reply goes
// out as octet-stream so that the test server does not brotli-compress it: at
// 2,000 files that compression alone costs the fake about half a second.
pbtest::Reply hash_reply(const pbtest::HttpRequest& r) {
    Value body = Value::parse(r.body), out = Value::object();
    int n = 0;
    for (const auto& h : body["hashes"]) {
        std::string id = "v" + std::to_string(n++);
        out[h.get<std::string>()] = {{"id", id}, {"project_id", "p" + id}, {"version_number", "2.0"},
                                     {"files", Value::array()}};
    }
    pbtest::Reply reply = pbtest::Reply::json(out.dump());
    reply.content_type = "application/octet-stream";
    return reply;
}

void lookup_and_updates(pbtest::HttpsServer& server, size_t n) {
    pbtest::TempDir dir;
    std::vector<stdfs::path> files;
    for (size_t i = 0; i < n; ++i) {
        files.push_back(dir / ("mod-" + std::to_string(i) + ".jar"));
        pbtest::write_file(files.back(), std::string(64 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
    auto t0 = Clock::now();
    std::vector<std::string> hashes;
    for (const auto& f : files) hashes.push_back(*net::sha512_hex(f));
    double hash_ms = ms_since(t0);

    server.clear_log();
    t0 = Clock::now();
    auto found = modrinth::versions_by_hashes(hashes);
    double lookup_ms = ms_since(t0);

    auto inst = *instances::create("bench " + std::to_string(n), "1.21.1", "fabric", std::nullopt, 2048);
    auto saved = instances::modify(inst.id, [&](Instance& i) {
        for (size_t k = 0; k < n; ++k) {
            ContentEntry e;
            e.kind = "mod";
            e.filename = files[k].filename().string();
            e.title = e.filename;
            e.projectId = "p" + std::to_string(k);
            e.versionId = "old";
            e.sha512 = hashes[k];
            i.content.push_back(e);
        }
        return Status();
    });
    t0 = Clock::now();
    auto rows = modrinth::check_updates(inst.id);
    double update_ms = ms_since(t0);
    std::printf("%5zu files (64 KiB): hash %8.1f ms | lookup %6.1f ms (%zu found) | update check %6.1f ms (%zu rows)\n", n,
                hash_ms, lookup_ms, found ? found->size() : 0, update_ms, rows ? rows->size() : 0);
    (void)saved;

    // The same work by standard tools: sha512sum over the files, then curl
    // sending the same requests with the same bodies.
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& r : server.requests()) sent.emplace_back(r.path, r.body);
    double tools_hash = 0, tools_http = 0;
    {
        std::ofstream list(dir / "files.txt", std::ios::binary);
        for (const auto& f : files) list << f.string() << '\0';
    }
    tools_hash = pbbench::run_shell("xargs -0 sha512sum < '" + (dir / "files.txt").string() + "' > /dev/null").wall * 1000;
    for (size_t i = 0; i < sent.size(); ++i) {
        auto body = dir / ("body" + std::to_string(i) + ".json");
        pbtest::write_file(body, sent[i].second);
        tools_http += pbbench::run({"curl", "-s", "--fail", "-o", "/dev/null", "--cacert", server.ca_file().string(),
                                    "--connect-to", "::127.0.0.1:" + std::to_string(server.port()), "-H",
                                    "Content-Type: application/json", "--data-binary", "@" + body.string(),
                                    "https://api.modrinth.com" + sent[i].first})
                          .wall * 1000;
    }
    double ours = hash_ms + lookup_ms + update_ms, tools = tools_hash + tools_http;
    std::printf("      beside sha512sum %8.1f ms | curl, the same %zu requests %6.1f ms: ours %.1f ms vs %.1f ms, ratio %.2f\n",
                tools_hash, sent.size(), tools_http, ours, tools, ours / tools);
}

void dependency_chain(pbtest::HttpsServer& server) {
    pbtest::FakeCatalogue cat(server);
    const int chain = 10;
    for (int i = 0; i <= chain; ++i) {
        std::string id = "chain" + std::to_string(i);
        cat.project(id, "Chain " + std::to_string(i));
        pbtest::FakeVersion v{.id = "cv" + std::to_string(i), .project = id};
        if (i < chain) v.deps = {pbtest::dep("required", ("chain" + std::to_string(i + 1)).c_str())};
        cat.version(v);
    }
    auto inst = *instances::create("bench chain", "1.21.1", "fabric", std::nullopt, 2048);
    server.clear_log();
    Progress progress(nullptr, "bench", "bench");
    auto t0 = Clock::now();
    auto r = modrinth::install_project(std::nullopt, inst.id, "chain0", progress);
    double ms = ms_since(t0);
    progress.finish();
    std::map<std::string, size_t> per_path;
    for (const auto& req : server.requests()) per_path[req.path]++;
    size_t most = 0;
    for (const auto& [path, count] : per_path) most = std::max(most, count);
    std::printf("chain of %d dependencies: %s in %.1f ms, %zu installed, %zu requests over %zu addresses "
                "(most per address: %zu)\n",
                chain, r ? "ok" : r.error().to_string().c_str(), ms, r ? r->installed.size() : 0,
                server.requests().size(), per_path.size(), most);
    // curl sending the same GETs one after another over one connection (a
    // chain is learnt one reply at a time); other methods are only counted.
    pbtest::TempDir dir;
    {
        std::ofstream list(dir / "list.txt");
        for (const auto& req : server.requests()) {
            if (req.method != "GET") continue;
            list << "url = \"https://" << req.host << req.target << "\"\noutput = \"/dev/null\"\n";
        }
    }
    double tools = pbbench::run({"curl", "-s", "--fail", "--cacert", server.ca_file().string(), "--connect-to",
                                 "::127.0.0.1:" + std::to_string(server.port()), "-K", (dir / "list.txt").string()})
                       .wall * 1000;
    size_t posts = 0;
    for (const auto& req : server.requests()) posts += req.method != "GET";
    std::printf("      beside curl fetching the same GETs in one run: %.1f ms (ratio %.2f; %zu other requests not replayed)\n",
                tools, ms / tools, posts);
}

} // namespace

int main() {
    pbtest::TempDir home;
    setenv("PEBBLEHORN_HOME", home.path().c_str(), 1);
    pbtest::HttpsServer server;
    server.route("POST", "/v2/version_files", hash_reply);
    server.route("POST", "/v2/version_files/update", hash_reply);
    net::set_test_routing(server.routing());
    for (size_t n : {10, 200, 2000}) lookup_and_updates(server, n);
    dependency_chain(server);
    return 0;
}
