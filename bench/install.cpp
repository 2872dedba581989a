// One whole-version install through the command runner's install_instance
// (Minecraft "1.21.1" from the loopback game services, run as a process of
// their own: about 3,900 asset objects, 60 libraries, the client jar and a
// Java runtime), beside curl --parallel --parallel-max 16 fetching the same
// URL list (the requests the launcher's first install made), in rounds whose
// order alternates. Wall time from the install's invocation to its reply;
// peak memory of the whole runner process beside curl's. Then the same
// install with everything present, in a runner of its own, and the
// stat-family system calls and connections of one first install.
//
//   build/bench/bench_install [assets] [libraries] [rounds]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/json.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pbbench;
using pb::Json;

namespace {

struct Install {
    double wall = 0;
    Usage process;
};

Json call(int id, const std::string& cmd, Json args) { return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}; }

// Sends one invocation and waits for its reply, printing events away.
Json invoke(Child& runner, int id, const std::string& cmd, Json args) {
    runner.send(call(id, cmd, std::move(args)).dump());
    for (;;) {
        std::string line = runner.read_line();
        if (line.empty()) throw std::runtime_error("the runner ended before answering " + cmd);
        auto j = Json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("id") && j["id"] == id) {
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

// A runner on home; creates the instance first when asked; times install_instance.
Install install(const ServerProcess& server, const fs::path& home, bool create,
                const std::vector<std::string>& prefix = {}) {
    Child runner(runner_argv(server, prefix), {"PEBBLEHORN_HOME=" + home.string()});
    // The runner's start is not the install's: it has answered once before the clock starts.
    if (create)
        invoke(runner, 1, "create_instance", {{"name", "bench"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}});
    else
        invoke(runner, 1, "list_instances", Json::object());
    auto t = Clock::now();
    invoke(runner, 2, "install_instance", {{"id", "bench"}});
    Install out;
    out.wall = seconds_since(t);
    out.process = runner.finish();
    return out;
}

size_t connections(const std::vector<ServerProcess::Logged>& log) {
    std::set<int> ports;
    for (const auto& r : log) ports.insert(r.remote_port);
    return ports.size();
}

std::string mib(long kib) { return fmt::format("{:.1f} MiB", kib / 1024.0); }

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
    install(server, home, true);
    auto log = server.log();
    size_t first_connections = connections(log);
    std::vector<UrlFile> files;
    std::set<std::string> seen;
    for (const auto& r : log)
        if (seen.insert(r.url).second) files.push_back({r.url, dir / "curl" / r.url.substr(8)});
    std::printf("install_instance of 1.21.1 (%s asset objects, %s extra libraries): %zu requests for %zu addresses; "
                "%d rounds; %s\n",
                assets.c_str(), libraries.c_str(), log.size(), files.size(), rounds, load_line().c_str());

    std::vector<double> ours, curl, ours_rss, curl_rss, ours_anon, curl_anon, present, present_rss, idle_rss;
    for (int r = 0; r < rounds; ++r) {
        auto fetch_curl = [&] {
            auto u = curl_fetch_fresh(server, files, dir / "curl", dir / "list.txt");
            curl.push_back(u.wall);
            curl_rss.push_back(u.peak_kib);
            curl_anon.push_back(u.peak_anon_kib);
        };
        auto fetch_ours = [&] {
            fs::remove_all(home);
            ::sync();
            auto x = install(server, home, true);
            ours.push_back(x.wall);
            ours_rss.push_back(x.process.peak_kib);
            ours_anon.push_back(x.process.peak_anon_kib);
        };
        // Both fresh fetches have their anonymous memory sampled, the same way.
        sample_anonymous_memory(true);
        if (r % 2) fetch_curl(), fetch_ours();
        else fetch_ours(), fetch_curl();
        sample_anonymous_memory(false);
        auto again = install(server, home, false);
        present.push_back(again.wall);
        present_rss.push_back(again.process.peak_kib);
        Child idle(runner_argv(server), {"PEBBLEHORN_HOME=" + home.string()});
        invoke(idle, 1, "list_instances", Json::object());
        idle_rss.push_back(idle.finish().peak_kib);
    }
    std::puts("medians, with the range of the rounds in brackets:");
    std::printf("fresh install     %-30s peak %s   curl %-30s peak %s\n", ms_spread(ours).c_str(),
                mib(median(ours_rss)).c_str(), ms_spread(curl).c_str(), mib(median(curl_rss)).c_str());
    std::printf("  ratio: time %.2f (goal <= 0.9), peak memory %.2f (goal <= 1.1)\n", median(ours) / median(curl),
                median(ours_rss) / median(curl_rss));
    // The resident set also counts the pages of each program and its
    // libraries (ours: a larger program and the C++ library, which curl has
    // not); the anonymous part is what each allocated for the work.
    std::printf("  peak anonymous memory (2 ms samples): %s, curl %s, ratio %.2f\n", mib(median(ours_anon)).c_str(),
                mib(median(curl_anon)).c_str(), median(ours_anon) / median(curl_anon));
    std::printf("everything there %-30s peak %s   (curl fetching it all again: %.2fx this time)\n", ms_spread(present).c_str(),
                mib(median(present_rss)).c_str(), median(curl) / median(present));
    std::printf("a runner that only lists instances: peak %s; connections of the first install: %zu\n",
                mib(median(idle_rss)).c_str(), first_connections);

    // One first install under strace, beside curl's run over the same list.
    if (have_strace()) {
        fs::remove_all(home);
        server.clear_log();
        install(server, home, true, strace_stat_prefix(dir / "ours.txt"));
        size_t ours_conn = connections(server.log());
        fs::remove_all(dir / "curl");
        server.clear_log();
        std::vector<std::string> curl = strace_stat_prefix(dir / "curl.txt");
        for (auto& a : curl_argv(server, dir / "list.txt")) curl.push_back(a);
        run(curl);
        size_t curl_conn = connections(server.log());
        auto [oc, oe] = stat_family_calls(dir / "ours.txt");
        auto [cc, ce] = stat_family_calls(dir / "curl.txt");
        std::printf("one first install: stat-family calls %ld (%ld failing) vs curl %ld (%ld failing); "
                    "connections %zu vs curl %zu\n",
                    oc, oe, cc, ce, ours_conn, curl_conn);
    }
    return 0;
}
