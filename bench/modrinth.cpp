// Catalogue benchmark against a loopback fake of the API and CDN:
//  1. hash lookup (POST /version_files) and update check (POST /version_files/update)
//     for 10, 200 and 2,000 installed files, beside the time to hash those files,
//     and beside sha512sum over the files plus one curl process sending the same
//     requests over a kept-alive connection;
//  2. installing a project whose dependencies form a chain of ten, counting the
//     requests per address (each version and project should be fetched once),
//     beside curl fetching the same addresses in one run.
// Each in rounds whose order alternates (the launcher's first, as curl replays
// what it sent); medians with the range of the rounds. The launcher's side is
// called in this process (the runner has no command for the bare lookup).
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

// One curl process sending every request in order over one kept-alive connection.
double curl_keep_alive(const pbtest::HttpsServer& server, const std::vector<std::pair<std::string, std::string>>& sent,
                       const stdfs::path& dir) {
    std::ofstream list(dir / "curl-config.txt");
    for (size_t i = 0; i < sent.size(); ++i) {
        auto body = dir / ("body" + std::to_string(i) + ".json");
        pbtest::write_file(body, sent[i].second);
        if (i > 0) list << "next\n";
        list << "url = \"https://api.modrinth.com" << sent[i].first << "\"\noutput = \"/dev/null\"\n"
             << "cacert = \"" << server.ca_file().string() << "\"\nconnect-to = \"::127.0.0.1:" << server.port()
             << "\"\nheader = \"Content-Type: application/json\"\ndata-binary = \"@" << body.string()
             << "\"\nsilent\nfail\n";
    }
    list.close();
    auto u = pbbench::run({"curl", "-K", (dir / "curl-config.txt").string()});
    if (u.status != 0) std::fprintf(stderr, "curl exited with %d\n", u.status);
    return u.wall;
}

void lookup_and_updates(pbtest::HttpsServer& server, size_t n, int rounds) {
    pbtest::TempDir dir;
    std::vector<stdfs::path> files;
    for (size_t i = 0; i < n; ++i) {
        files.push_back(dir / ("mod-" + std::to_string(i) + ".jar"));
        pbtest::write_file(files.back(), std::string(64 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
    {
        std::ofstream list(dir / "files.txt", std::ios::binary);
        for (const auto& f : files) list << f.string() << '\0';
    }
    std::vector<std::string> hashes;
    for (const auto& f : files) hashes.push_back(*net::sha512_hex(f));
    auto inst = *instances::create("bench " + std::to_string(n), "1.21.1", "fabric", std::nullopt, 2048);
    (void)instances::modify(inst.id, [&](Instance& i) {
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

    std::vector<double> hash_s, lookup_s, update_s, ours, tools_hash, tools_http, tools, ratio;
    size_t found_n = 0, rows_n = 0, requests = 0;
    for (int r = 0; r < rounds; ++r) {
        auto run_ours = [&] {
            server.clear_log();
            auto t0 = Clock::now();
            std::vector<std::string> hs;
            for (const auto& f : files) hs.push_back(*net::sha512_hex(f));
            hash_s.push_back(ms_since(t0) / 1000);
            t0 = Clock::now();
            auto found = modrinth::versions_by_hashes(hs);
            lookup_s.push_back(ms_since(t0) / 1000);
            t0 = Clock::now();
            auto rows = modrinth::check_updates(inst.id);
            update_s.push_back(ms_since(t0) / 1000);
            found_n = found ? found->size() : 0, rows_n = rows ? rows->size() : 0;
            ours.push_back(hash_s.back() + lookup_s.back() + update_s.back());
        };
        auto run_tools = [&] {
            std::vector<std::pair<std::string, std::string>> sent;
            for (const auto& q : server.requests()) sent.emplace_back(q.path, q.body);
            requests = sent.size();
            tools_hash.push_back(
                pbbench::run_shell("xargs -0 sha512sum < '" + (dir / "files.txt").string() + "' > /dev/null").wall);
            tools_http.push_back(curl_keep_alive(server, sent, dir.path()));
            tools.push_back(tools_hash.back() + tools_http.back());
        };
        // curl replays what the launcher sent, so the launcher's first round goes first.
        if (r % 2 && r > 0) run_tools(), run_ours();
        else run_ours(), run_tools();
        ratio.push_back(ours.back() / tools.back());
    }
    using pbbench::ms_spread;
    auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    std::printf("%5zu files (64 KiB), %d rounds: hash %s | lookup %s (%zu found) | update check %s (%zu rows)\n", n, rounds,
                ms_spread(hash_s).c_str(), ms_spread(lookup_s).c_str(), found_n, ms_spread(update_s).c_str(), rows_n);
    std::printf("      ours %s beside sha512sum %s + one curl, the same %zu requests kept alive %s = %s: ratio %.2f "
                "(pairs %.2f-%.2f)\n",
                ms_spread(ours).c_str(), ms_spread(tools_hash).c_str(), requests, ms_spread(tools_http).c_str(),
                ms_spread(tools).c_str(), pbbench::median(ours) / pbbench::median(tools), *lo, *hi);
}

void dependency_chain(pbtest::HttpsServer& server, int rounds) {
    pbtest::FakeCatalogue cat(server);
    const int chain = 10;
    for (int i = 0; i <= chain; ++i) {
        std::string id = "chain" + std::to_string(i);
        cat.project(id, "Chain " + std::to_string(i));
        pbtest::FakeVersion v{.id = "cv" + std::to_string(i), .project = id};
        if (i < chain) v.deps = {pbtest::dep("required", ("chain" + std::to_string(i + 1)).c_str())};
        cat.version(v);
    }
    pbtest::TempDir dir;
    std::vector<double> ours, tools;
    size_t installed = 0, requests = 0, addresses = 0, most = 0, posts = 0;
    for (int r = 0; r < rounds; ++r) {
        auto run_ours = [&] {
            auto inst = *instances::create("bench chain " + std::to_string(r), "1.21.1", "fabric", std::nullopt, 2048);
            server.clear_log();
            Progress progress(nullptr, "bench", "bench");
            auto t0 = Clock::now();
            auto res = modrinth::install_project(std::nullopt, inst.id, "chain0", progress);
            ours.push_back(ms_since(t0) / 1000);
            progress.finish();
            if (!res) std::fprintf(stderr, "install failed: %s\n", res.error().to_string().c_str());
            installed = res ? res->installed.size() : 0;
            std::map<std::string, size_t> per_path;
            posts = 0;
            for (const auto& req : server.requests()) per_path[req.path]++, posts += req.method != "GET";
            requests = server.requests().size(), addresses = per_path.size(), most = 0;
            for (const auto& [path, count] : per_path) most = std::max(most, count);
            std::ofstream list(dir / "list.txt");
            for (const auto& req : server.requests())
                if (req.method == "GET") list << "url = \"https://" << req.host << req.target << "\"\noutput = \"/dev/null\"\n";
        };
        // The same GETs one after another over one connection (a chain is
        // learnt one reply at a time); other methods are only counted.
        auto run_tools = [&] {
            tools.push_back(pbbench::run({"curl", "-s", "--fail", "--cacert", server.ca_file().string(), "--connect-to",
                                          "::127.0.0.1:" + std::to_string(server.port()), "-K", (dir / "list.txt").string()})
                                .wall);
        };
        if (r % 2 && r > 0) run_tools(), run_ours();
        else run_ours(), run_tools();
    }
    std::printf("chain of %d dependencies, %d rounds: install_project %s, %zu installed, %zu requests over %zu addresses "
                "(most per address: %zu)\n",
                chain, rounds, pbbench::ms_spread(ours).c_str(), installed, requests, addresses, most);
    std::printf("      beside one curl fetching the same GETs kept alive: %s (ratio %.2f; %zu other requests not replayed;\n"
                "      curl does not read the replies, resolve the dependencies, download the files or write the instance)\n",
                pbbench::ms_spread(tools).c_str(), pbbench::median(ours) / pbbench::median(tools), posts);
}

} // namespace

int main() {
    pbtest::TempDir home;
    setenv("PEBBLEHORN_HOME", home.path().c_str(), 1);
    pbtest::HttpsServer server;
    server.route("POST", "/v2/version_files", hash_reply);
    server.route("POST", "/v2/version_files/update", hash_reply);
    net::set_test_routing(server.routing());
    const int rounds = 5;
    std::printf("%s\n", pbbench::load_line().c_str());
    for (size_t n : {10, 200, 2000}) lookup_and_updates(server, n, rounds);
    dependency_chain(server, rounds);
    std::printf("at the end: %s\n", pbbench::load_line().c_str());
    return 0;
}
