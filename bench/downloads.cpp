// Download batches against a loopback HTTPS server, beside curl's parallel
// mode fetching the same list from the same server in the same run, and the
// all-files-present check beside a plain stat loop.
//
//   build/bench/bench_downloads [small_count] [big_count]
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "net/net.hpp"
#include "progress/progress.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace net = pb::net;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct File {
    std::string url;
    std::string rel;
    uint64_t size;
    std::string sha1;
};

std::string sha1_of(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
    std::string hex;
    static const char* d = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) hex += {d[out[i] >> 4], d[out[i] & 15]};
    return hex;
}

std::string random_bytes(size_t n, std::mt19937_64& rng) {
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

std::vector<File> serve_files(pbtest::HttpsServer& server, size_t small, size_t big) {
    std::mt19937_64 rng(42);
    std::vector<File> files;
    auto add = [&](const std::string& host, const std::string& path, std::string body) {
        files.push_back({"https://" + host + path, path.substr(1), body.size(), sha1_of(body)});
        server.serve(path, std::move(body));
    };
    for (size_t i = 0; i < small; ++i)
        add("resources.download.minecraft.net", "/objects/" + std::to_string(i % 256) + "/s" + std::to_string(i),
            random_bytes(16 * 1024, rng));
    for (size_t i = 0; i < big; ++i)
        add("libraries.minecraft.net", "/big/b" + std::to_string(i) + ".jar", random_bytes(20u << 20, rng));
    return files;
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double time_batch(const std::vector<File>& files, const fs::path& root, uint32_t parallelism) {
    fs::remove_all(root);
    net::set_download_limit(parallelism);
    pb::Progress reporter(nullptr, "bench", "bench");
    auto jobs = jobs_for(files, root, true);
    auto t = Clock::now();
    auto st = net::download_all(reporter, "Downloading", std::move(jobs), false);
    double s = seconds_since(t);
    reporter.finish();
    if (!st) std::fprintf(stderr, "batch failed: %s\n", st.error().to_string().c_str());
    return s;
}

// curl --parallel over the same list; then the hash pass it would still need.
std::pair<double, double> time_curl(const pbtest::HttpsServer& server, const std::vector<File>& files,
                                    const fs::path& root, int parallel) {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path list = root / "list.txt";
    {
        std::ofstream out(list);
        for (const auto& f : files) out << "url = \"" << f.url << "\"\noutput = \"" << (root / f.rel).string() << "\"\n";
    }
    std::string cmd = "curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max " + std::to_string(parallel) +
                      " --cacert " + server.ca_file().string() + " --connect-to ::127.0.0.1:" +
                      std::to_string(server.port()) + " -K " + list.string();
    auto t = Clock::now();
    int rc = std::system(cmd.c_str());
    double fetch = seconds_since(t);
    if (rc != 0) std::fprintf(stderr, "curl exited with %d\n", rc);
    t = Clock::now();
    for (const auto& f : files)
        if (net::sha1_hex(root / f.rel).value_or("") != f.sha1) std::fprintf(stderr, "curl file differs: %s\n", f.rel.c_str());
    return {fetch, seconds_since(t)};
}

double time_present(const std::vector<File>& files, const fs::path& root) {
    pb::Progress reporter(nullptr, "bench", "bench");
    double best = 1e9;
    for (int i = 0; i < 25; ++i) {
        auto jobs = jobs_for(files, root, false);
        auto t = Clock::now();
        auto st = net::download_all(reporter, "Checking", std::move(jobs), false);
        best = std::min(best, seconds_since(t));
        if (!st) std::fprintf(stderr, "present batch failed\n");
    }
    reporter.finish();
    return best;
}

double time_stat_loop(const std::vector<File>& files, const fs::path& root) {
    double best = 1e9;
    for (int i = 0; i < 25; ++i) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back((root / f.rel).string());
        auto t = Clock::now();
        size_t ok = 0;
        struct stat st;
        for (const auto& p : paths) ok += ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        best = std::min(best, seconds_since(t));
        if (ok != files.size()) std::fprintf(stderr, "stat loop: %zu of %zu present\n", ok, files.size());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    size_t small = argc > 1 ? std::stoul(argv[1]) : 2000;
    size_t big = argc > 2 ? std::stoul(argv[2]) : 10;
    pbtest::HttpsServer server(pbtest::HttpsServer::Options{{}, 160});
    net::set_test_routing(server.routing());
    auto files = serve_files(server, small, big);
    pbtest::TempDir dir;
    std::printf("files: %zu x 16 KiB + %zu x 20 MiB over loopback HTTPS\n", small, big);

    // Interleaved rounds, medians: the machine is shared, so single runs are noisy.
    const int rounds = 3;
    std::vector<double> curl16, curl_hash;
    std::map<uint32_t, std::vector<double>> batch;
    for (int r = 0; r < rounds; ++r) {
        auto [fetch, hash] = time_curl(server, files, dir / "curl", 16);
        curl16.push_back(fetch);
        curl_hash.push_back(hash);
        for (uint32_t p : {16u, 1u, 64u}) batch[p].push_back(time_batch(files, dir / ("batch" + std::to_string(p)), p));
    }
    double c = median(curl16);
    std::printf("curl --parallel --parallel-max 16: %.3f s (+ %.3f s to hash afterwards)\n", c, median(curl_hash));
    for (uint32_t p : {16u, 1u, 64u}) {
        double s = median(batch[p]);
        std::printf("download_all parallelism %2u: %.3f s  ratio to curl 16: %.2f (to curl + hash: %.2f)\n", p, s, s / c,
                    s / (c + median(curl_hash)));
    }
    double present = time_present(files, dir / "batch16");
    double stat_loop = time_stat_loop(files, dir / "batch16");
    std::printf("all files present (sizes known, no verify): %.2f ms; stat loop: %.2f ms; ratio %.2f\n",
                present * 1000, stat_loop * 1000, present / stat_loop);
    return 0;
}
