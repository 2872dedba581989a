// A version's game files from a loopback HTTPS server run as a process of its
// own: about 4,000 asset objects (1-64 KiB, a few of some MiB, 5% of the
// names sharing a hash) and 100 libraries, beside the same work done by
// standard tools in the same run, in rounds whose order alternates:
//   first run        download_game_files   vs curl --parallel --parallel-max 16
//   everything there download_game_files   vs a stat loop on 1 thread and on as many
//                                             threads as the launcher's check uses
//   forced run       download_game_files   vs the best of three sha1sum shapes
//                    (wall and CPU time)
// and the stat-family system calls of one first run beside curl's (strace).
// This is the game-file step alone, called in this process: the player's
// path through the command runner (install_instance, repair_instance) is
// bench_install's.
//
//   build/bench/bench_assets [objects] [rounds]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "mojang/game_files.hpp"
#include "mojang/version.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pbbench;
using pb::Json;

namespace {

struct Setup {
    std::string version_json;
    std::vector<UrlFile> files; // every file once, relative to meta (what curl fetches)
    size_t names = 0;
    uint64_t bytes = 0;
};

// Writes what the server serves under srv (unless empty) and describes it.
class Maker {
public:
    explicit Maker(fs::path srv) : srv_(std::move(srv)) {}
    void add(const std::string& host, const std::string& path, const std::string& data, const fs::path& dest) {
        if (!srv_.empty()) pbtest::write_file(srv_ / path, data);
        s.files.push_back({"https://" + host + "/" + path, dest});
        s.bytes += data.size();
    }
    Setup s;

private:
    fs::path srv_;
};

Setup make_version(const fs::path& srv, size_t count) {
    std::mt19937_64 rng(7);
    Maker m(srv);
    Json libs = Json::array();
    for (size_t i = 0; i < 100; ++i) {
        std::string data = random_bytes(1024 + rng() % (63 * 1024), rng);
        std::string rel = fmt::format("bench/lib{0}/1/lib{0}-1.jar", i);
        m.add("libraries.minecraft.net", rel, data, fs::path("libraries") / rel);
        Json art = {{"path", rel}, {"url", "https://libraries.minecraft.net/" + rel}, {"sha1", pbtest::sha1_of(data)}, {"size", data.size()}};
        libs.push_back(Json{{"name", fmt::format("bench:lib{}:1", i)}, {"downloads", {{"artifact", art}}}});
    }
    Json objects = Json::object();
    std::vector<Json> made;
    for (size_t i = 0; i < count; ++i) {
        std::string name = fmt::format("minecraft/sounds/bench/{}.ogg", i);
        if (i % 20 == 19 && !made.empty()) { // 5% of the names share a hash
            objects[name] = made[rng() % made.size()];
            continue;
        }
        size_t size = i % 1000 == 500 ? (1u << 20) * (1 + rng() % 4) : 1024 + rng() % (63 * 1024);
        std::string data = random_bytes(size, rng);
        std::string h = pbtest::sha1_of(data);
        std::string rel = h.substr(0, 2) + "/" + h;
        m.add("resources.download.minecraft.net", rel, data, fs::path("assets/objects") / rel);
        made.push_back(Json{{"hash", h}, {"size", size}});
        objects[name] = made.back();
    }
    m.s.names = count;
    std::string index = Json({{"objects", objects}}).dump();
    m.add("piston-meta.mojang.com", "bench-index.json", index, "assets/indexes/bench.json");
    Json ref = {{"id", "bench"}, {"url", "https://piston-meta.mojang.com/bench-index.json"},
                {"sha1", pbtest::sha1_of(index)}, {"size", index.size()}};
    m.s.version_json = Json({{"id", "bench"}, {"libraries", libs}, {"assetIndex", ref}}).dump();
    return m.s;
}

struct Run {
    double wall = 0, cpu = 0;
};

Run launcher(const pb::mojang::VersionJson& v, bool force) {
    pb::Progress reporter(nullptr, "bench", "bench");
    double c0 = cpu_seconds();
    auto t = Clock::now();
    auto r = pb::mojang::download_game_files(std::nullopt, v, reporter, force);
    Run out{seconds_since(t), cpu_seconds() - c0};
    reporter.finish();
    if (!r) std::fprintf(stderr, "download_game_files failed: %s\n", r.error().to_string().c_str());
    return out;
}

void strace_first_run(const ServerProcess& server, const Setup& s, const fs::path& dir, const std::string& self, size_t count) {
    if (!have_strace()) return (void)std::puts("(strace not installed: no system-call counts)");
    std::vector<std::string> ours = strace_stat_prefix(dir / "strace-ours.txt");
    ours.insert(ours.end(), {self, std::to_string(count), "once"});
    Child once(ours, {"PB_BENCH_PORT=" + std::to_string(server.port()), "PB_BENCH_CA=" + server.ca_file(),
                      "PEBBLEHORN_HOME=" + (dir / "strace-home").string()});
    once.finish();
    std::vector<UrlFile> files;
    for (const auto& f : s.files) files.push_back({f.url, dir / "strace-curl" / f.dest});
    write_curl_list(files, dir / "strace-list.txt");
    std::vector<std::string> curl = strace_stat_prefix(dir / "strace-curl.txt");
    for (auto& a : curl_argv(server, dir / "strace-list.txt")) curl.push_back(a);
    run(curl);
    auto [o, o_err] = stat_family_calls(dir / "strace-ours.txt");
    auto [c, c_err] = stat_family_calls(dir / "strace-curl.txt");
    std::printf("stat-family system calls of one first run (%zu files): download_game_files %ld (%ld failing), "
                "curl %ld (%ld failing)\n",
                s.files.size(), o, o_err, c, c_err);
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::stoul(argv[1]) : 4000;
    std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "once") { // one first run, for strace; the server and the data root are the caller's
        auto s = make_version({}, count);
        pb::net::set_test_routing({std::getenv("PB_BENCH_CA"), {"::127.0.0.1:" + std::string(std::getenv("PB_BENCH_PORT"))}});
        return launcher(*pb::mojang::parse_version_json(s.version_json), false).wall > 0 ? 0 : 1;
    }
    int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    pbtest::TempDir dir;
    ::setenv("PEBBLEHORN_HOME", (dir / "home").c_str(), 1);
    auto meta = pb::meta_dir();
    auto setup = make_version(dir / "srv", count);
    ServerProcess server({"files", (dir / "srv").string()});
    pb::net::set_test_routing(server.routing());
    auto version = pb::mojang::parse_version_json(setup.version_json);
    if (!version) return std::fprintf(stderr, "%s\n", version.error().to_string().c_str()), 1;
    std::printf("%zu asset names (%zu files, %.1f MiB) + 100 libraries over loopback HTTPS, %d rounds; %s\n",
                setup.names, setup.files.size(), setup.bytes / 1048576.0, rounds, load_line().c_str());

    std::vector<UrlFile> curl_files;
    std::vector<std::string> paths;
    std::vector<fs::path> hashed;
    for (const auto& f : setup.files) {
        curl_files.push_back({f.url, dir / "curl" / f.dest});
        paths.push_back((meta / f.dest).string());
        hashed.push_back(meta / f.dest);
    }
    // The launcher's presence check of asset objects: one part per 512, at most one per core.
    unsigned threads = std::min<unsigned>(cores(), (setup.files.size() + 511) / 512);
    std::vector<double> first, curl, present, stat1, statn, forced, forced_cpu, best_sha, best_sha_cpu;
    std::map<std::string, std::vector<double>> shape_wall, shape_cpu;
    for (int r = 0; r < rounds; ++r) {
        bool curl_first = r % 2 == 1;
        auto fetch_curl = [&] { curl.push_back(curl_fetch_fresh(server, curl_files, dir / "curl", dir / "list.txt").wall); };
        auto fetch_ours = [&] {
            fs::remove_all(meta);
            ::sync();
            first.push_back(launcher(*version, false).wall);
        };
        if (curl_first) fetch_curl(), fetch_ours();
        else fetch_ours(), fetch_curl();
        for (int k = 0; k < 3; ++k) {
            present.push_back(launcher(*version, false).wall);
            stat1.push_back(stat_loop(paths, 1));
            statn.push_back(stat_loop(paths, threads));
        }
        auto hash_ours = [&] {
            auto run = launcher(*version, true);
            forced.push_back(run.wall);
            forced_cpu.push_back(run.cpu);
        };
        auto hash_tools = [&] {
            double wall = 1e9, cpu = 0;
            for (const auto& s : sha1sum_shapes(hashed, dir.path())) {
                shape_wall[s.shape].push_back(s.usage.wall);
                shape_cpu[s.shape].push_back(s.usage.cpu);
                if (s.usage.wall < wall) wall = s.usage.wall, cpu = s.usage.cpu;
            }
            best_sha.push_back(wall);
            best_sha_cpu.push_back(cpu);
        };
        if (curl_first) hash_tools(), hash_ours();
        else hash_ours(), hash_tools();
    }
    auto row = [](const char* what, const std::vector<double>& ours, const std::string& base_name,
                  const std::vector<double>& base, const char* goal) {
        std::printf("%-15s %-30s vs %-34s %-30s ratio %.2f (goal %s)\n", what, ms_spread(ours).c_str(), base_name.c_str(),
                    ms_spread(base).c_str(), median(ours) / median(base), goal);
    };
    std::printf("medians, with the range of the rounds in brackets; at the end: %s\n", load_line().c_str());
    row("first run", first, "curl --parallel-max 16", curl, "-");
    row("all present", present, "stat loop, 1 thread", stat1, "-");
    row("", present, fmt::format("stat loop, {} threads", threads), statn, "<= 1.0");
    row("forced verify", forced, "best sha1sum shape (wall)", best_sha, "<= 1.0");
    std::printf("%-15s CPU %.0f ms vs %.0f ms for the best shape: ratio %.2f (goal <= 1.5)\n", "", median(forced_cpu) * 1000,
                median(best_sha_cpu) * 1000, median(forced_cpu) / median(best_sha_cpu));
    for (const auto& [shape, walls] : shape_wall)
        std::printf("  %-30s wall %s, CPU %.0f ms\n", shape.c_str(), ms_spread(walls).c_str(), median(shape_cpu[shape]) * 1000);
    strace_first_run(server, setup, dir.path(), fs::canonical("/proc/self/exe").string(), count);
    return 0;
}
