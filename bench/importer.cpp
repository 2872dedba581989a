// Import from other launchers: import_instance through the command runner (a
// whole process, from its start to its end) of a 291 MB tree in 4,000 files
// and of 50,000 tiny files, beside `cp -a` of the same tree and a parallel
// copy (find | xargs -P<cores> cp -a --parents), in the same rounds with the
// order rotated; then the copy phase and the hashing stage on their own (in
// this process), and import_scan over 200 instances spread across the seven
// sources. Every tree is made in a temporary folder and removed at the end.
//
//   build/bench/bench_importer [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "importer/fake_launchers.hpp"
#include "importer/importer.hpp"
#include "modrinth/fake_catalogue.hpp"
#include "net/net.hpp"
#include "progress/progress.hpp"
#include "support/bench.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
namespace im = pb::importer;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A file of `size` bytes whose content differs per file (no sparse or
// deduplicated shortcuts).
void write_sized(const fs::path& p, size_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    pbtest::write_file(p, data);
}

// 4,000 files, 291 MB: 150 mods of 1.2 MB, 30 resource packs of 2 MB, 3,820
// world regions and configs of 13-15 KB.
uint64_t make_big_tree(const fs::path& g) {
    uint64_t total = 0;
    uint32_t seed = 1;
    auto put = [&](const fs::path& p, size_t size) {
        write_sized(p, size, seed++);
        total += size;
    };
    for (int i = 0; i < 150; ++i) put(g / "mods" / fmt::format("mod-{}.jar", i), 1'200'000);
    for (int i = 0; i < 30; ++i) put(g / "resourcepacks" / fmt::format("pack-{}.zip", i), 2'000'000);
    for (int i = 0; i < 3'000; ++i) put(g / "saves" / fmt::format("World {}", i % 5) / "region" / fmt::format("r.{}.mca", i), 13'000);
    for (int i = 0; i < 820; ++i) put(g / "config" / fmt::format("mod{}", i % 40) / fmt::format("c{}.toml", i), 14'650);
    return total;
}

// 50,000 files of 100 bytes in 500 folders.
uint64_t make_tiny_tree(const fs::path& g) {
    for (int i = 0; i < 50'000; ++i)
        write_sized(g / "config" / fmt::format("d{}", i % 500) / fmt::format("f{}.json", i), 100, i + 7);
    return 50'000ull * 100;
}

// Each measured copy starts with no dirty pages waiting, so none of them pays
// for the write-back of the one before.
void settle() { ::sync(); }

double run_cp(const fs::path& src, const fs::path& dst) {
    settle();
    auto u = pbbench::run({"cp", "-a", src.string(), dst.string()});
    if (u.status != 0) std::fprintf(stderr, "cp -a failed\n");
    return u.wall * 1000;
}

// The tree copied by one cp per 256 files, as many at once as there are cores.
// The folders are made first, in one pass: concurrent `cp --parents` race to
// make the same folder and one of them fails with "File exists".
double run_parallel_cp(const fs::path& src, const fs::path& dst) {
    settle();
    auto u = pbbench::run_shell(fmt::format("mkdir -p '{1}' && cd '{0}' && "
                                            "find . -mindepth 1 -type d -print0 | (cd '{1}' && xargs -0 -r mkdir -p) && "
                                            "find . -type f -print0 | xargs -0 -P{2} -n256 cp -a --parents -t '{1}'",
                                            src.string(), dst.string(), pbbench::cores()));
    if (u.status != 0) std::fprintf(stderr, "parallel cp failed\n");
    return u.wall * 1000;
}

// import_instance through a command runner on home, from its start to its end.
double runner_import(const fs::path& src, const fs::path& home, const pbtest::HttpsServer& server, int n) {
    settle();
    pb::Json call = {{"id", 1}, {"cmd", "import_instance"},
                     {"args", {{"request", {{"gameDir", src.string()}, {"name", fmt::format("bench {}", n)},
                                            {"gameVersion", "1.21.1"}, {"loader", "fabric"}, {"loaderVersion", nullptr},
                                            {"include", {"mods", "config", "resourcepacks", "shaderpacks", "saves",
                                                         "options", "screenshots"}}}}}}};
    pbbench::Child runner({PB_CMD_RUNNER, "--ca", server.ca_file().string(), "--connect-to",
                           "::127.0.0.1:" + std::to_string(server.port())},
                          {"PEBBLEHORN_HOME=" + home.string()});
    runner.send(call.dump());
    for (std::string line; !(line = runner.read_line()).empty();) {
        auto j = pb::Json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("id")) continue;
        if (!j.contains("ok")) std::fprintf(stderr, "import failed: %s\n", line.c_str());
        break;
    }
    return runner.finish().wall * 1000;
}

struct ImportFigures {
    double copy = 0;   // collect + parallel copy only
    double hash = 0;   // SHA-512 of the content files, as the import does it
    double hash_one_by_one = 0; // the same on one thread, for comparison
};

ImportFigures run_import(const fs::path& src, const fs::path& scratch, int n) {
    ImportFigures f;
    (void)n;
    // The copy phase alone, into a plain folder.
    auto src_folder = im::SourceFolder::open(src);
    settle();
    auto t0 = Clock::now();
    im::FileList files;
    for (const char* e : {"mods", "config", "resourcepacks", "saves"}) im::collect_files(*src_folder, e, scratch / e, files);
    pb::Progress q(nullptr, "import", "bench");
    // PB_BENCH_THREADS: the copy phase on that many threads instead of the import's own count.
    unsigned threads = std::getenv("PB_BENCH_THREADS") ? std::atoi(std::getenv("PB_BENCH_THREADS")) : 0;
    auto r = im::copy_parallel(*src_folder, files, q, threads);
    q.finish();
    f.copy = ms_since(t0);
    if (!r.errors.empty()) std::fprintf(stderr, "copy errors: %zu\n", r.errors.size());

    // The hashing stage: every mod and resource pack, as the import reads them.
    std::vector<fs::path> content;
    for (const char* kind : {"mods", "resourcepacks"})
        if (fs::exists(scratch / kind))
            for (const auto& e : fs::directory_iterator(scratch / kind)) content.push_back(e.path());
    settle();
    t0 = Clock::now();
    (void)im::hash_files(content);
    f.hash = ms_since(t0);
    t0 = Clock::now();
    for (const auto& p : content) (void)pb::net::sha512_hex(p);
    f.hash_one_by_one = ms_since(t0);
    return f;
}

void bench_tree(const char* label, const std::function<uint64_t(const fs::path&)>& make, int runs,
                const fs::path& home, const pbtest::HttpsServer& server) {
    pbtest::TempDir work;
    auto src = work / "source";
    uint64_t bytes = make(src);
    std::printf("%s: made; %s\n", label, pbbench::load_line().c_str());
    std::vector<double> cp, pcp, whole, copy, hash, hash1;
    for (int i = 0; i < runs; ++i) {
        std::function<void()> sides[] = {
            [&] {
                cp.push_back(run_cp(src, work / "cp-copy"));
                fs::remove_all(work / "cp-copy");
            },
            [&] {
                pcp.push_back(run_parallel_cp(src, work / "pcp-copy"));
                fs::remove_all(work / "pcp-copy");
            },
            [&] {
                whole.push_back(runner_import(src, home, server, i));
                fs::remove_all(home / "instances");
            },
        };
        for (int k = 0; k < 3; ++k) sides[(i + k) % 3](); // each goes first in turn
        auto f = run_import(src, work / "scratch", i);
        fs::remove_all(work / "scratch");
        copy.push_back(f.copy);
        hash.push_back(f.hash);
        hash1.push_back(f.hash_one_by_one);
    }
    auto sec = [](std::vector<double> ms) {
        for (auto& v : ms) v /= 1000;
        return pbbench::ms_spread(ms);
    };
    double c = median(cp), p = median(pcp), w = median(whole), k = median(copy), h = median(hash);
    std::printf("%s (%.0f MB), %d rounds (order rotated), medians (ranges); at the end: %s\n", label, bytes / 1e6, runs,
                pbbench::load_line().c_str());
    std::printf("  cp -a                           %s\n", sec(cp).c_str());
    std::printf("  find | xargs -P%u cp -a --parents %s\n", pbbench::cores(), sec(pcp).c_str());
    std::printf("  import_instance, runner process %s   %.2fx cp -a (goal <= 1.0x), %.2fx the parallel copy\n",
                sec(whole).c_str(), w / c, w / p);
    std::printf("    copy phase (in this process)  %9.1f ms   %.2fx cp -a\n", k, k / c);
    std::printf("    hashing stage                 %9.1f ms   (SHA-512 of the mods and packs; one thread %.1f ms)\n", h,
                median(hash1));
    std::puts("  (the copies do not read the source launcher's records, hash the mods and packs, ask the catalogue\n"
              "  about them or write the instance record)");
}

// 200 instances: 40 Prism, 30 MultiMC, 30 CurseForge, 30 Modrinth App, 30
// TLauncher, 20 Fernbrook, 20 official-launcher profiles; each with 20 mods,
// 3 packs, 2 worlds and a config folder.
void make_scan_home(const imtest::Homes& h) {
    imtest::GameFolder g{.mods = 20, .packs = 3, .worlds = 2, .config = true};
    for (int i = 0; i < 40; ++i)
        imtest::make_prism_instance(h.prism(), fmt::format("p{}", i), "launchers/prism/forge-1.19.2.mmc-pack.json", ".minecraft", g);
    for (int i = 0; i < 30; ++i)
        imtest::make_prism_instance(h.multimc_home(), fmt::format("m{}", i), "launchers/prism/babric-b1.7.3.mmc-pack.json", "minecraft", g);
    for (int i = 0; i < 30; ++i) imtest::make_curseforge_instance(h.curseforge() / fmt::format("c{}", i), "1.20.1", "forge-47.2.0", g);
    for (int i = 0; i < 30; ++i)
        imtest::make_modrinth_profile(h.modrinth() / fmt::format("r{}", i), {{"game_version", "1.21.1"}, {"loader", "fabric"}}, g);
    auto fabric = imtest::fixture_text("loaders/fabric/fabric-loader-0.16.9-1.21.1.installer-profile.json");
    pbtest::write_file(h.tlauncher() / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json", fabric);
    for (int i = 0; i < 30; ++i) imtest::make_game_folder(h.tlauncher() / "home" / fmt::format("fabric-loader-0.16.9-1.21.1 {}", i), g);
    for (int i = 0; i < 20; ++i) imtest::make_game_folder(h.fernbrook() / "instances" / fmt::format("1.21.1-{}", i), g);
    pb::Value profiles = {{"profiles", pb::Value::object()}};
    for (int i = 0; i < 19; ++i) {
        auto dir = fmt::format("profiles/p{}", i);
        profiles["profiles"][fmt::format("id{}", i)] = {{"gameDir", dir}, {"lastVersionId", "fabric-loader-0.16.9-1.21.1"}, {"name", dir}};
        imtest::make_game_folder(h.official() / dir, g);
    }
    imtest::make_game_folder(h.official(), g);
    pbtest::write_file(h.official() / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json", fabric);
    pbtest::write_file(h.official() / "launcher_profiles.json", profiles.dump());
}

void bench_scan(int runs) {
    pbtest::TempDir home;
    imtest::Homes h{home.path()};
    make_scan_home(h);
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    size_t found = im::import_scan().size();
    std::vector<double> t;
    for (int i = 0; i < std::max(runs, 5) * 4; ++i) {
        auto t0 = Clock::now();
        (void)im::import_scan();
        t.push_back(ms_since(t0));
    }
    std::printf("import_scan (%zu instances across the sources)\n", found);
    std::printf("  median                %9.2f ms   (goal < 50 ms)\n", median(t));
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    pbtest::TempDir home;
    ::setenv("PEBBLEHORN_HOME", home.path().c_str(), 1);
    // The catalogue lookup goes to a loopback fake that knows none of the files.
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat{server};
    cat.serve_hash_lookup();
    pb::net::set_test_routing(server.routing());

    bench_tree("291 MB in 4,000 files", make_big_tree, runs, home.path(), server);
    if (std::getenv("PB_BENCH_ONLY_BIG")) return 0;
    bench_tree("50,000 tiny files", make_tiny_tree, runs, home.path(), server);
    bench_scan(runs);
    return 0;
}
