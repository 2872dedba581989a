// One whole-version install as a player gets it, beside curl on the same URL
// list, both timed as whole processes from the same start state (an empty
// data root, an empty curl folder, written back to disk first):
//   ours  the command runner started, create_instance, install_instance,
//         its input closed and the process ended (the loopback game services
//         run as a process of their own: version "1.21.1" with the asked
//         number of asset objects and extra libraries, the client jar and a
//         Java runtime)
//   curl  curl --parallel --parallel-max 16 over the list of addresses the
//         runner's first install requested, started and ended
// in rounds whose order alternates; wall time, CPU time and peak memory of
// each process (through pb_bench_spawn, so each peak is the process's own).
// Then the same install with everything present beside a stat loop over the
// installed files on the presence check's thread count, where one fresh
// install's time went (runner start, first connection, each step of the
// discovery chain, the transfers), and the stat-family system calls of one
// install beside curl's.
//
//   build/bench/bench_install [assets] [libraries] [rounds]
//   (3860 60: the size of 1.21.1; 400 20: a small install of about 450 files)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/json.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pbbench;
using pb::Json;

namespace {

Json call(int id, const std::string& cmd, Json args) { return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}; }

// When each progress stage was first seen, relative to a start.
using Stages = std::vector<std::pair<std::string, Clock::time_point>>;

// Sends one invocation and waits for its reply, noting the progress stages seen.
Json invoke(Child& runner, int id, const std::string& cmd, Json args, Stages* stages = nullptr) {
    runner.send(call(id, cmd, std::move(args)).dump());
    for (;;) {
        std::string line = runner.read_line();
        if (line.empty()) throw std::runtime_error("the runner ended before answering " + cmd);
        auto j = Json::parse(line, nullptr, false);
        if (!j.is_object()) continue;
        if (stages && j.value("event", "") == "pb:progress") {
            std::string stage = j["payload"].value("stage", "");
            if (stages->empty() || stages->back().first != stage) stages->emplace_back(stage, Clock::now());
        }
        if (j.contains("id") && j["id"] == id) {
            if (!j.contains("ok")) throw std::runtime_error(cmd + ": " + j.dump());
            return j["ok"];
        }
    }
}

std::vector<std::string> runner_argv(const ServerProcess& server, const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(PB_CMD_RUNNER);
    for (const auto& a : server.runner_args()) argv.push_back(a);
    return argv;
}

struct Timeline {
    Clock::time_point start, ready, invoked, replied;
    Stages stages;
};

// The runner from its start to its end: create_instance (when asked) and
// install_instance (repair_instance: every file hashed again).
Usage install_process(const ServerProcess& server, const fs::path& home, bool create, Timeline* t = nullptr,
                      const std::vector<std::string>& prefix = {}, double* command_s = nullptr,
                      const std::string& command = "install_instance") {
    Timeline local;
    t = t ? t : &local;
    t->start = Clock::now();
    Child runner(runner_argv(server, prefix), {"PEBBLEHORN_HOME=" + home.string()});
    if (create)
        invoke(runner, 1, "create_instance", {{"name", "bench"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}});
    else
        invoke(runner, 1, "list_instances", Json::object());
    t->ready = t->invoked = Clock::now();
    invoke(runner, 2, command, {{"id", "bench"}}, &t->stages);
    t->replied = Clock::now();
    if (command_s) *command_s = std::chrono::duration<double>(t->replied - t->invoked).count();
    return runner.finish();
}

size_t connections(const std::vector<ServerProcess::Logged>& log) {
    std::set<int> ports;
    for (const auto& r : log) ports.insert(r.remote_port);
    return ports.size();
}

std::string mib(double kib) { return fmt::format("{:.1f} MiB", kib / 1024.0); }

// What a request was for, in the order the install learns of them.
std::string kind_of(const std::string& url) {
    auto has = [&](const char* s) { return url.find(s) != std::string::npos; };
    if (has("version_manifest")) return "1 version manifest";
    if (has("/all.json")) return "5 runtime list";
    if (has("/manifest-")) return "6 runtime manifest";
    if (has("/1.21.1.json")) return "2 version JSON";
    if (has("piston-meta") && has(".json")) return "3 asset index";
    if (has("libraries.minecraft.net")) return "4 libraries";
    if (has("client.jar")) return "4 client jar";
    if (has("resources.download")) return "4 asset objects";
    if (has("/rt/")) return "7 runtime files";
    return "8 other";
}

// One fresh install's time line: what the runner did when, from its start
// (progress stages as this process read them), and the order in which the
// server saw the requests of each kind.
void breakdown(ServerProcess& server, const fs::path& home) {
    fs::remove_all(home);
    ::sync();
    server.clear_log();
    Timeline t;
    auto u = install_process(server, home, true, &t);
    auto log = server.log();
    auto at = [&](Clock::time_point p) { return std::chrono::duration<double, std::milli>(p - t.start).count(); };
    std::printf("where one fresh install's %.0f ms went (ms from the runner's start; %zu requests over %zu connections):\n",
                u.wall * 1000, log.size(), connections(log));
    std::printf("  %8.1f  runner started and answered create_instance; install_instance sent\n", at(t.ready));
    for (const auto& [stage, p] : t.stages) std::printf("  %8.1f  stage \"%s\"\n", at(p), stage.c_str());
    std::printf("  %8.1f  install_instance answered\n  %8.1f  runner ended\n", at(t.replied), u.wall * 1000);
    // The requests in arrival order, runs of one kind folded.
    std::printf("  requests in the order the server saw them:");
    std::string last;
    size_t folded = 0;
    auto flush = [&] {
        if (folded) std::printf(" %s x%zu,", last.substr(2).c_str(), folded);
    };
    for (const auto& r : log) {
        auto k = kind_of(r.url);
        if (k != last) flush(), last = k, folded = 0;
        ++folded;
    }
    flush();
    std::puts("");
    // What one TLS connection and one request cost a curl process here.
    fs::path out = home.parent_path() / "curl-timing.txt";
    auto c = run({"curl", "-s", "-o", "/dev/null", "--cacert", server.ca_file(), "--connect-to",
                  "::127.0.0.1:" + std::to_string(server.port()), "-w",
                  "%{time_connect} %{time_appconnect} %{time_total}",
                  "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"},
                 out.string());
    std::ifstream in(out);
    double connect = 0, tls = 0, total = 0;
    in >> connect >> tls >> total;
    std::printf("  (one curl process, one request: connected %.1f ms, TLS done %.1f ms, answered %.1f ms; process %.1f ms)\n",
                connect * 1000, tls * 1000, total * 1000, c.wall * 1000);
}

} // namespace

int main(int argc, char** argv) {
    std::string assets = argc > 1 ? argv[1] : "3860";
    std::string libraries = argc > 2 ? argv[2] : "60";
    int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    pbtest::TempDir dir;
    ServerProcess server({"game", assets, libraries});
    auto home = dir / "home";

    // The URL list: what the first install asked for.
    server.clear_log();
    install_process(server, home, true);
    auto log = server.log();
    size_t first_connections = connections(log);
    std::vector<UrlFile> files;
    std::set<std::string> seen;
    for (const auto& r : log)
        if (seen.insert(r.url).second) files.push_back({r.url, dir / "curl" / r.url.substr(8)});
    std::vector<std::string> installed;
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.is_regular_file() && e.path().string().find("/meta/") != std::string::npos) installed.push_back(e.path().string());
    std::printf("install of 1.21.1 (%s asset objects, %s extra libraries): %zu requests for %zu addresses, %zu files "
                "under meta/; %d rounds\n%s\n",
                assets.c_str(), libraries.c_str(), log.size(), files.size(), installed.size(), rounds,
                load_line().c_str());

    struct Side {
        std::vector<double> wall, cpu, peak, anon;
        void add(const Usage& u) {
            wall.push_back(u.wall), cpu.push_back(u.cpu), peak.push_back(u.peak_kib), anon.push_back(u.peak_anon_kib);
        }
    } ours, curl;
    std::vector<double> ratio, present, present_cmd, stat_n;
    // The presence check of asset objects: one part per 512, at most one per core.
    unsigned threads = std::min<unsigned>(cores(), (installed.size() + 511) / 512);
    for (int r = 0; r < rounds; ++r) {
        auto fetch_curl = [&] { curl.add(curl_fetch_fresh(server, files, dir / "curl", dir / "list.txt")); };
        auto fetch_ours = [&] {
            fs::remove_all(home);
            ::sync();
            ours.add(install_process(server, home, true));
        };
        sample_anonymous_memory(true);
        if (r % 2) fetch_curl(), fetch_ours();
        else fetch_ours(), fetch_curl();
        sample_anonymous_memory(false);
        ratio.push_back(ours.wall.back() / curl.wall.back());
        auto check_ours = [&] {
            double cmd = 0;
            present.push_back(install_process(server, home, false, nullptr, {}, &cmd).wall);
            present_cmd.push_back(cmd);
        };
        auto check_stat = [&] { stat_n.push_back(stat_loop(installed, threads)); };
        if (r % 2) check_stat(), check_ours();
        else check_ours(), check_stat();
    }
    auto spread = [](const std::vector<double>& v) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return fmt::format("{:.2f} ({:.2f}-{:.2f})", median(v), *lo, *hi);
    };
    std::puts("medians, with the range of the rounds in brackets (whole processes, same start state):");
    std::printf("  fresh install, runner   wall %-28s CPU %6.0f ms   peak %s\n", ms_spread(ours.wall).c_str(),
                median(ours.cpu) * 1000, mib(median(ours.peak)).c_str());
    std::printf("  curl --parallel-max 16  wall %-28s CPU %6.0f ms   peak %s\n", ms_spread(curl.wall).c_str(),
                median(curl.cpu) * 1000, mib(median(curl.peak)).c_str());
    std::printf("  ratio: wall %.2f (pairs %s; goal <= 0.85 at 1.21.1's size, <= 1.2 small), CPU %.2f, peak %.2f "
                "(goal <= 1.2), peak anonymous %.2f (%s vs %s)\n",
                median(ours.wall) / median(curl.wall), spread(ratio).c_str(), median(ours.cpu) / median(curl.cpu),
                median(ours.peak) / median(curl.peak), median(ours.anon) / std::max(1.0, median(curl.anon)),
                mib(median(ours.anon)).c_str(), mib(median(curl.anon)).c_str());
    std::puts("  curl does not: learn the list one reply at a time (manifest, version JSON, asset index; runtime list,\n"
              "  runtime manifest), check sizes and SHA-1 hashes, write the instance record and the files' places,\n"
              "  mark the runtime's executables; it is handed the finished list.");
    std::printf("  everything present: runner process %s; install_instance alone %s;\n"
                "    stat loop over the %zu installed files on %u threads (the check's count) %s: ratio %.2f (goal <= 1.0)\n",
                ms_spread(present).c_str(), ms_spread(present_cmd).c_str(), installed.size(), threads,
                ms_spread(stat_n).c_str(), median(present_cmd) / median(stat_n));
    std::puts("    (the stat loop does not fetch the manifest and version JSON, read the asset index or check the runtime)");
    std::printf("  connections of the first install: %zu\n", first_connections);

    // Forced verification as the player asks for it, beside sha1sum over the same files.
    std::vector<double> repair, repair_cmd, best_sha, repair_cpu, best_sha_cpu;
    std::map<std::string, std::vector<double>> shape_wall;
    std::vector<fs::path> hashed(installed.begin(), installed.end());
    for (int r = 0; r < rounds; ++r) {
        auto ours_repair = [&] {
            double cmd = 0;
            auto u = install_process(server, home, false, nullptr, {}, &cmd, "repair_instance");
            repair.push_back(u.wall), repair_cmd.push_back(cmd), repair_cpu.push_back(u.cpu);
        };
        auto tools = [&] {
            double wall = 1e9, cpu = 0;
            for (const auto& sh : sha1sum_shapes(hashed, dir.path())) {
                shape_wall[sh.shape].push_back(sh.usage.wall);
                if (sh.usage.wall < wall) wall = sh.usage.wall, cpu = sh.usage.cpu;
            }
            best_sha.push_back(wall), best_sha_cpu.push_back(cpu);
        };
        if (r % 2) tools(), ours_repair();
        else ours_repair(), tools();
    }
    std::printf("  repair_instance (forced verification), runner process %s (CPU %.0f ms); the command alone %s\n",
                ms_spread(repair).c_str(), median(repair_cpu) * 1000, ms_spread(repair_cmd).c_str());
    std::printf("    best sha1sum shape over the same %zu files %s (CPU %.0f ms): ratio %.2f (goal <= 1.2)\n",
                hashed.size(), ms_spread(best_sha).c_str(), median(best_sha_cpu) * 1000, median(repair) / median(best_sha));
    for (const auto& [shape, walls] : shape_wall) std::printf("      %-28s %s\n", shape.c_str(), ms_spread(walls).c_str());
    std::puts("    (sha1sum does not start a runner, fetch the manifest and version JSON again, read the asset index,\n"
              "    compare against expected hashes or check the runtime's files)");

    breakdown(server, dir / "breakdown-home");

    // One first install under strace, beside curl's run over the same list.
    if (have_strace()) {
        fs::remove_all(home);
        server.clear_log();
        install_process(server, home, true, nullptr, strace_stat_prefix(dir / "ours.txt"));
        size_t ours_conn = connections(server.log());
        fs::remove_all(dir / "curl");
        server.clear_log();
        std::vector<std::string> curl_cmd = strace_stat_prefix(dir / "curl.txt");
        for (auto& a : curl_argv(server, dir / "list.txt")) curl_cmd.push_back(a);
        run(curl_cmd);
        size_t curl_conn = connections(server.log());
        auto [oc, oe] = stat_family_calls(dir / "ours.txt");
        auto [cc, ce] = stat_family_calls(dir / "curl.txt");
        std::printf("one first install: stat-family calls %ld (%ld failing) vs curl %ld (%ld failing); "
                    "connections %zu vs curl %zu\n",
                    oc, oe, cc, ce, ours_conn, curl_conn);
    }
    std::printf("at the end: %s\n", load_line().c_str());
    return 0;
}
