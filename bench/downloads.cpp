// Download batches against a loopback HTTPS server run as a process of its
// own, beside curl's parallel mode fetching the same list from the same
// server, in rounds whose order rotates; the launcher with libcurl's own
// receive buffer and with 64 KiB and 256 KiB ones; and the all-files-present check
// beside a stat loop on one thread and on as many threads as the check uses.
//
//   build/bench/bench_downloads [small_count] [big_count] [rounds]
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "net/net.hpp"
#include "net/transfer.hpp"
#include "progress/progress.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pbbench;
namespace net = pb::net;

namespace {

// One served file: its address, its path under both the server folder and each download root, and
// the size and SHA-1 of the body written there, which the batches check against.
struct File {
    std::string url;
    std::string rel;
    uint64_t size;
    std::string sha1;
};

// The fixed seed gives the same bodies on every run. Small files spread over 256 folders by index,
// so file 300 lands in objects/44/s300; every big file is 20 MiB.
std::vector<File> make_files(const fs::path& srv, size_t small, size_t big) {
    std::mt19937_64 rng(42);
    std::vector<File> files;
    auto add = [&](const std::string& host, const std::string& rel, const std::string& body) {
        files.push_back({"https://" + host + "/" + rel, rel, body.size(), pbtest::sha1_of(body)});
        pbtest::write_file(srv / rel, body);
    };
    for (size_t i = 0; i < small; ++i)
        add("resources.download.minecraft.net", fmt::format("objects/{}/s{}", i % 256, i), random_bytes(16 * 1024, rng));
    for (size_t i = 0; i < big; ++i) add("libraries.minecraft.net", fmt::format("big/b{}.jar", i), random_bytes(20u << 20, rng));
    return files;
}

// Without hashes a job carries only the expected size, which is what the all-present check relies
// on.
std::vector<net::DownloadJob> jobs_for(const std::vector<File>& files, const fs::path& root, bool hashes) {
    std::vector<net::DownloadJob> jobs;
    for (const auto& f : files) {
        net::DownloadJob j(f.url, root / f.rel);
        j.size = f.size;
        if (hashes) j.with_sha1(f.sha1);
        jobs.push_back(std::move(j));
    }
    return jobs;
}

struct Run {
    double wall = 0, cpu = 0;
};

// The root is emptied and synced first, so each batch downloads everything and pays no write-back
// left over from the run before. Timing starts after the jobs are built, so it covers only
// download_all.
Run batch(const std::vector<File>& files, const fs::path& root, long receive_buffer) {
    fs::remove_all(root);
    ::sync();
    // A value of 0 stands for libcurl's own buffer; the setting stays in force after this returns.
    net::detail::set_receive_buffer(receive_buffer);
    pb::Progress reporter(nullptr, "bench", "bench");
    auto jobs = jobs_for(files, root, true);
    double c0 = cpu_seconds();
    auto t = Clock::now();
    auto st = net::download_all(reporter, "Downloading", std::move(jobs), false);
    Run r{seconds_since(t), cpu_seconds() - c0};
    reporter.finish();
    if (!st) std::fprintf(stderr, "batch failed: %s\n", st.error().to_string().c_str());
    return r;
}

// The root must already hold every file from a batch. Hashes are left off, so the result measures
// the size-only check rather than a transfer.
double present(const std::vector<File>& files, const fs::path& root) {
    pb::Progress reporter(nullptr, "bench", "bench");
    auto jobs = jobs_for(files, root, false);
    auto t = Clock::now();
    auto st = net::download_all(reporter, "Checking", std::move(jobs), false);
    double s = seconds_since(t);
    if (!st) std::fprintf(stderr, "present batch failed\n");
    reporter.finish();
    return s;
}

} // namespace

int main(int argc, char** argv) {
    size_t small = argc > 1 ? std::stoul(argv[1]) : 2000;
    size_t big = argc > 2 ? std::stoul(argv[2]) : 10;
    int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    pbtest::TempDir dir;
    // Kept so it can be restored once the buffer comparison ends, and the later presence check
    // runs with the usual buffer.
    const long saved_buffer = net::detail::receive_buffer();
    auto files = make_files(dir / "srv", small, big);
    ServerProcess server({"files", (dir / "srv").string()});
    net::set_test_routing(server.routing());
    std::printf("files: %zu x 16 KiB + %zu x 20 MiB over loopback HTTPS, %d rounds; %s\n", small, big, rounds,
                load_line().c_str());

    std::vector<UrlFile> curl_files;
    for (const auto& f : files) curl_files.push_back({f.url, dir / "curl" / f.rel});
    // Receive buffers compared: libcurl's own (16 KiB), 64 KiB and 256 KiB.
    const std::vector<long> buffers = {0, 64 * 1024, 256 * 1024};
    std::vector<double> curl_wall, curl_cpu;
    std::map<long, std::vector<double>> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
        // One run each a round; each takes each place in turn.
        std::vector<std::function<void()>> runs = {[&] {
            auto u = curl_fetch_fresh(server, curl_files, dir / "curl", dir / "list.txt");
            curl_wall.push_back(u.wall);
            curl_cpu.push_back(u.cpu);
        }};
        for (long b : buffers)
            runs.push_back([&, b] {
                auto x = batch(files, dir / "ours", b);
                wall[b].push_back(x.wall), cpu[b].push_back(x.cpu);
            });
        // The list is rotated by the round number. In round 1 the order becomes libcurl's buffer,
        // 64 KiB, 256 KiB, curl; in round 2 it becomes 64 KiB, 256 KiB, curl, libcurl's buffer.
        std::rotate(runs.begin(), runs.begin() + r % runs.size(), runs.end());
        for (auto& run : runs) run();
    }
    std::puts("medians, with the range of the rounds in brackets:");
    std::printf("curl --parallel --parallel-max 16        %-30s CPU %.0f ms (no hashing)\n", ms_spread(curl_wall).c_str(),
                median(curl_cpu) * 1000);
    for (long b : buffers)
        std::printf("download_all, receive buffer %-12s %-30s CPU %.0f ms (hashing while streaming); ratio to curl %.2f\n",
                    b ? fmt::format("{} KiB", b / 1024).c_str() : "libcurl's", ms_spread(wall[b]).c_str(),
                    median(cpu[b]) * 1000, median(wall[b]) / median(curl_wall));
    net::detail::set_receive_buffer(saved_buffer);

    // The check of a batch whose files are all there (sizes known, no verify).
    std::vector<std::string> paths;
    // These files are left by the last batch of the loop, since a root is cleared only when a
    // batch starts.
    for (const auto& f : files) paths.push_back((dir / "ours" / f.rel).string());
    // Thread count is one per 1024 files, rounded down after adding 1023, and capped at the core
    // count. With the defaults, 2010 files give (2010 + 1023) / 1024 = 2 threads.
    unsigned threads = std::min<unsigned>(cores(), (files.size() + 1023) / 1024); // as the batch's check splits it
    std::vector<double> ours, one, same;
    // Rotating the three sides each pass makes every side go first in turn, so no side always
    // meets a cache warmed by another.
    for (int i = 0; i < 25; ++i) {
        std::vector<std::function<void()>> sides = {[&] { ours.push_back(present(files, dir / "ours")); },
                                                    [&] { one.push_back(stat_loop(paths, 1)); },
                                                    [&] { same.push_back(stat_loop(paths, threads)); }};
        std::rotate(sides.begin(), sides.begin() + i % sides.size(), sides.end());
        for (auto& side : sides) side();
    }
    std::printf("all files present: download_all %s; stat loop 1 thread %s; stat loop %u threads %s\n",
                ms_spread(ours).c_str(), ms_spread(one).c_str(), threads, ms_spread(same).c_str());
    // Both ratios compare medians across the 25 passes, with the multi-threaded stat loop as the
    // goal's reference.
    std::printf("  ratio to the stat loop on %u threads %.2f (goal <= 1.0), to 1 thread %.2f\n", threads,
                median(ours) / median(same), median(ours) / median(one));
    return 0;
}
