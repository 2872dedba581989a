// A version's game files from a loopback HTTPS server: about 4,000 asset
// objects (1-64 KiB, a few of some MiB, 5% of the names sharing a hash) and
// 100 libraries, beside the same work done by standard tools in the same run:
//   first run        download_game_files   vs curl --parallel --parallel-max 16
//   everything there download_game_files   vs a stat loop over the same files
//   forced run       download_game_files   vs sha1sum over the same files, 16 at once
//
//   build/bench/bench_assets [objects] [rounds] [present]
// With "present", one first run and then only the all-present path, repeated
// (for a profiler).
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "mojang/game_files.hpp"
#include "mojang/version.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pb::Json;

namespace {

struct Served {
    std::string url;
    fs::path dest; // where the launcher puts it, relative to meta
};

std::string sha1_of(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
    static const char* d = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += {d[out[i] >> 4], d[out[i] & 15]};
    return hex;
}

std::string random_bytes(size_t n, std::mt19937_64& rng) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = rng();
        std::memcpy(&s[i], &v, std::min<size_t>(8, n - i));
    }
    return s;
}

struct Setup {
    std::string version_json;
    std::vector<Served> unique_files; // every file once (what curl fetches)
    size_t names = 0;
    uint64_t bytes = 0;
};

Json add_library(pbtest::HttpsServer& server, Setup& s, size_t i, std::mt19937_64& rng) {
    std::string data = random_bytes(1024 + rng() % (63 * 1024), rng);
    std::string rel = "bench/lib" + std::to_string(i) + "/1/lib" + std::to_string(i) + "-1.jar";
    server.serve("/" + rel, data);
    s.unique_files.push_back({"https://libraries.minecraft.net/" + rel, fs::path("libraries") / rel});
    s.bytes += data.size();
    Json art = {{"path", rel}, {"url", "https://libraries.minecraft.net/" + rel}, {"sha1", sha1_of(data)}, {"size", data.size()}};
    return Json{{"name", "bench:lib" + std::to_string(i) + ":1"}, {"downloads", {{"artifact", art}}}};
}

Json asset_objects(pbtest::HttpsServer& server, Setup& s, size_t count, std::mt19937_64& rng) {
    Json objects = Json::object();
    std::vector<Json> made;
    for (size_t i = 0; i < count; ++i) {
        std::string name = "minecraft/sounds/bench/" + std::to_string(i) + ".ogg";
        if (i % 20 == 19 && !made.empty()) { // 5% of the names share a hash
            objects[name] = made[rng() % made.size()];
            continue;
        }
        size_t size = i % 1000 == 500 ? (1u << 20) * (1 + rng() % 4) : 1024 + rng() % (63 * 1024);
        std::string data = random_bytes(size, rng);
        std::string h = sha1_of(data);
        server.serve("/" + h.substr(0, 2) + "/" + h, data);
        s.unique_files.push_back({"https://resources.download.minecraft.net/" + h.substr(0, 2) + "/" + h,
                                  fs::path("assets/objects") / h.substr(0, 2) / h});
        s.bytes += size;
        made.push_back(Json{{"hash", h}, {"size", size}});
        objects[name] = made.back();
    }
    s.names = count;
    return objects;
}

Setup serve_version(pbtest::HttpsServer& server, size_t count) {
    std::mt19937_64 rng(7);
    Setup s;
    Json libs = Json::array();
    for (size_t i = 0; i < 100; ++i) libs.push_back(add_library(server, s, i, rng));
    std::string index = Json({{"objects", asset_objects(server, s, count, rng)}}).dump();
    server.serve("/bench-index.json", index, "application/json");
    s.unique_files.push_back({"https://piston-meta.mojang.com/bench-index.json", "assets/indexes/bench.json"});
    Json ref = {{"id", "bench"}, {"url", "https://piston-meta.mojang.com/bench-index.json"},
                {"sha1", sha1_of(index)}, {"size", index.size()}};
    s.version_json = Json({{"id", "bench"}, {"libraries", libs}, {"assetIndex", ref}}).dump();
    return s;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double time_launcher(const pb::mojang::VersionJson& v, bool force) {
    pb::Progress reporter(nullptr, "bench", "bench");
    auto t = Clock::now();
    auto r = pb::mojang::download_game_files(std::nullopt, v, reporter, force);
    double s = seconds_since(t);
    reporter.finish();
    if (!r) std::fprintf(stderr, "download_game_files failed: %s\n", r.error().to_string().c_str());
    return s;
}

double time_curl(const pbtest::HttpsServer& server, const Setup& s, const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    auto list = root / "list.txt";
    {
        std::ofstream out(list);
        for (const auto& f : s.unique_files) out << "url = \"" << f.url << "\"\noutput = \"" << (root / f.dest).string() << "\"\n";
    }
    std::string cmd = "curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max 16 --cacert " +
                      server.ca_file().string() + " --connect-to ::127.0.0.1:" + std::to_string(server.port()) + " -K " +
                      list.string();
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double secs = seconds_since(t);
    if (rc != 0) std::fprintf(stderr, "curl exited with %d\n", rc);
    return secs;
}

double time_stat_loop(const Setup& s, const fs::path& meta) {
    std::vector<std::string> paths;
    for (const auto& f : s.unique_files) paths.push_back((meta / f.dest).string());
    auto t = Clock::now();
    size_t ok = 0;
    struct stat st;
    for (const auto& p : paths) ok += ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    double secs = seconds_since(t);
    if (ok != paths.size()) std::fprintf(stderr, "stat loop: %zu of %zu present\n", ok, paths.size());
    return secs;
}

double time_sha1sum(const Setup& s, const fs::path& meta, const fs::path& tmp) {
    auto list = tmp / "files.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto& f : s.unique_files) out << (meta / f.dest).string() << '\0';
    }
    std::string cmd = "xargs -0 -P16 -n 64 sha1sum < " + list.string() + " > /dev/null";
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double secs = seconds_since(t);
    if (rc != 0) std::fprintf(stderr, "sha1sum exited with %d\n", rc);
    return secs;
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::stoul(argv[1]) : 4000;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    pbtest::TempDir dir;
    ::setenv("PEBBLEHORN_HOME", (dir / "home").c_str(), 1);
    auto meta = pb::meta_dir();
    pbtest::HttpsServer server(pbtest::HttpsServer::Options{{}, 160});
    pb::net::set_test_routing(server.routing());
    auto setup = serve_version(server, count);
    auto version = pb::mojang::parse_version_json(setup.version_json);
    if (!version) return std::fprintf(stderr, "%s\n", version.error().to_string().c_str()), 1;
    std::printf("%zu asset names (%zu files, %.1f MiB) + 100 libraries over loopback HTTPS, %d rounds (medians)\n",
                setup.names, setup.unique_files.size(), setup.bytes / 1048576.0, rounds);

    if (argc > 3 && std::string(argv[3]) == "present") {
        time_launcher(*version, false);
        std::vector<double> p;
        for (int r = 0; r < rounds; ++r) p.push_back(time_launcher(*version, false));
        std::printf("all present: %.2f ms\n", median(p) * 1000);
        return 0;
    }
    std::vector<double> first, curl, present, stat_loop, forced, sha1sum;
    for (int r = 0; r < rounds; ++r) {
        curl.push_back(time_curl(server, setup, dir / "curl"));
        fs::remove_all(meta);
        first.push_back(time_launcher(*version, false));
        for (int k = 0; k < 3; ++k) {
            present.push_back(time_launcher(*version, false));
            stat_loop.push_back(time_stat_loop(setup, meta));
        }
        sha1sum.push_back(time_sha1sum(setup, meta, dir.path()));
        forced.push_back(time_launcher(*version, true));
    }
    auto row = [](const char* what, double ours, const char* base_name, double base, double goal) {
        std::printf("%-18s %9.2f ms   %-32s %9.2f ms   ratio %.2f (goal %.1f)\n", what, ours * 1000, base_name,
                    base * 1000, ours / base, goal);
    };
    row("first run", median(first), "curl --parallel-max 16", median(curl), 1.2);
    row("all present", median(present), "stat loop", median(stat_loop), 2.0);
    row("forced verify", median(forced), "xargs -P16 sha1sum", median(sha1sum), 1.5);
    return 0;
}
