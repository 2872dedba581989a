// Modpack benchmark against a loopback fake of the CDN (in this process),
// every measured side a whole process started the same way (through
// pb_bench_spawn: its peak memory is its own), in rounds whose order
// alternates:
//  1. modpack_import of a 200-mod pack (about 200 MB to download, 2,000 small
//     override files) through the command runner, beside the same work by
//     standard tools: curl --parallel fetching the mods, sha512sum over them
//     and unzip of the overrides;
//  2. rebuilding that instance from the same pack with every file present
//     (the requests it makes to the CDN);
//  3. the peak memory of the command runner importing a 50 MB and a 500 MB pack;
//  4. modpack_export of 300 MB in 5,000 files through the runner beside `zip -r -6`.
// Everything it writes lives in one temporary folder, removed at the end.

#include <chrono>
#include <cstring>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/modpack/pack_builder.hpp"
#include "instances/instance.hpp"
#include "modpack/modpack.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pb;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Cheap pseudo-random bytes (incompressible, like a jar).
void fill_random(std::string& s, uint64_t seed) {
    // The seed is multiplied by a large odd constant so that neighbouring seeds start far apart,
    // and the added 1 gives seed 0 the state 1 rather than 0, a state xorshift would keep forever.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    // Only whole 8-byte words are filled, so a tail of size % 8 bytes keeps its earlier content;
    // mod 1 has 1,000,097 bytes, and its last byte stays zero.
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
        // One xorshift64 step with shifts 13, 7 and 17, done in place so each word depends on the
        // one before.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
}

// Text-like bytes that deflate about as well as configuration files do.
std::string text_bytes(size_t n, uint64_t seed) {
    // There are exactly sixteen tokens, matching the x % 16 index below.
    static const char* words[] = {"enabled", "true", "false", "render", "distance", "client", "server", "value",
                                  "# comment", "=", "\n", "[section]", "0.5", "1024", "mod", "config"};
    std::string s;
    s.reserve(n + 16);
    // The offset keeps the xorshift state nonzero for the small seeds used here, including seed 0.
    uint64_t x = seed + 88172645463325252ull;
    while (s.size() < n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        s += words[x % 16];
        // About one token in five ends a line and the rest are joined by spaces, each followed by
        // a number from 0 to 999.
        s += (x >> 8) % 5 == 0 ? '\n' : ' ';
        s += std::to_string((x >> 16) % 1000);
    }
    // The loop overshoots by at most one token: nine characters, a separator and three digits make
    // 13, which the n + 16 reserve covers. resize then trims to exactly n bytes.
    s.resize(n);
    return s;
}

// rel is the file's path inside the instance and url its CDN address; bytes is the same buffer the
// fake server replies with, so the hashes in the index match what is downloaded.
struct Mod {
    std::string rel, url;
    std::shared_ptr<const std::string> bytes;
};

// Registers one GET route per mod. Each mod is 97 bytes longer than the one before and seeded by
// its index plus one, so no two files share a length or content; mod 3 has size + 291 bytes.
std::vector<Mod> serve_mods(pbtest::HttpsServer& server, size_t count, size_t size) {
    std::vector<Mod> mods;
    for (size_t i = 0; i < count; ++i) {
        auto data = std::make_shared<std::string>(size + i * 97, '\0');
        fill_random(*data, i + 1);
        std::string path = "/data/bench/versions/v" + std::to_string(i) + "/mod-" + std::to_string(i) + ".jar";
        std::shared_ptr<const std::string> body = data;
        server.route("GET", path, [body](const pbtest::HttpRequest&) {
            pbtest::Reply r;
            r.shared_body = body;
            return r;
        });
        // The URL names the CDN host, but net's test routing and each process's --connect-to send
        // it to the loopback server.
        mods.push_back({"mods/mod-" + std::to_string(i) + ".jar", "https://cdn.modrinth.com" + path, body});
    }
    return mods;
}

// The index is built from the served bytes, so an import's hash checks pass. Overrides are 1 KiB
// text files grouped 100 to a folder; override 250 becomes overrides/config/c2/f250.cfg.
stdfs::path write_pack(const stdfs::path& dir, const std::vector<Mod>& mods, size_t overrides) {
    Value files = Value::array();
    for (const auto& m : mods) files.push_back(packtest::file_record(m.rel, *m.bytes, m.url));
    std::vector<packtest::Entry> entries{{"modrinth.index.json", packtest::index_doc("Bench Pack", files).dump()}};
    for (size_t i = 0; i < overrides; ++i)
        entries.push_back({"overrides/config/c" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".cfg",
                           text_bytes(1024, i)});
    auto p = dir / "bench.mrpack";
    packtest::write_zip(p, entries);
    return p;
}

// The same work by standard tools, each a whole process, one after another:
// the mods fetched, hashed, and the overrides unpacked.
struct ToolRun {
    // Wall seconds for each of the three steps. cpu is summed over them, and peak_kib is the
    // largest of their peaks, since they run one after another.
    double fetch = 0, hash = 0, unzip = 0, cpu = 0;
    long peak_kib = 0;
    double wall() const { return fetch + hash + unzip; }
};

ToolRun tools_import(const pbtest::HttpsServer& server, const std::vector<Mod>& mods, const stdfs::path& pack,
                     const stdfs::path& root) {
    // Clearing the previous round's output makes curl write every file afresh. sync flushes dirty
    // pages from earlier work so their write-back does not fall inside this timing.
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    ::sync();
    // The curl config lives beside root rather than in it, so removing root does not remove it.
    // Each entry pairs one url with one output path.
    stdfs::path list = root.parent_path() / "curl-list.txt";
    {
        std::ofstream out(list);
        for (const auto& m : mods) out << "url = \"" << m.url << "\"\noutput = \"" << (root / m.rel).string() << "\"\n";
    }
    ToolRun t;
    // A nonzero exit is only reported; its timing is still recorded.
    auto add = [&](const pbbench::Usage& u, double& part, const char* what) {
        if (u.status != 0) std::fprintf(stderr, "%s exited with %d\n", what, u.status);
        part = u.wall, t.cpu += u.cpu, t.peak_kib = std::max(t.peak_kib, u.peak_kib);
    };
    // --connect-to with an empty host and port sends every connection to the loopback port, while
    // TLS is still checked against the fake server's CA.
    add(pbbench::run({"curl", "-s", "--no-progress-meter", "--fail", "--create-dirs", "--parallel", "--parallel-max", "16",
                      "--cacert", server.ca_file().string(), "--connect-to",
                      "::127.0.0.1:" + std::to_string(server.port()), "-K", list.string()}),
        t.fetch, "curl");
    add(pbbench::run_shell("cd '" + root.string() + "' && sha512sum mods/*.jar > /dev/null"), t.hash, "sha512sum");
    add(pbbench::run({"unzip", "-q", "-o", pack.string(), "overrides/*", "-d", (root / "unzipped").string()}), t.unzip,
        "unzip");
    return t;
}

// A command runner on home answering one invocation, from its start to its end.
pbbench::Usage runner_process(const pbtest::HttpsServer& server, const stdfs::path& home, const Json& invocation,
                              Json* reply = nullptr) {
    // The runner gets the same CA and connection rewrite as curl. It is given home through
    // PEBBLEHORN_HOME, so each call can use its own data root.
    std::vector<std::string> argv = {PB_CMD_RUNNER, "--ca", server.ca_file().string(), "--connect-to",
                                     "::127.0.0.1:" + std::to_string(server.port())};
    pbbench::Child runner(argv, {"PEBBLEHORN_HOME=" + home.string()});
    runner.send(invocation.dump());
    // Lines that do not parse as an object or carry another id are skipped. A matching reply
    // without "ok" is echoed to stderr. The loop also ends on an empty read.
    for (std::string line; !(line = runner.read_line()).empty();) {
        auto j = Json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("id") || j["id"] != invocation["id"]) continue;
        if (!j.contains("ok")) std::fprintf(stderr, "%s\n", line.c_str());
        if (reply) *reply = j;
        break;
    }
    // finish() yields the usage of the whole process: wall, CPU and peak memory.
    return runner.finish();
}

// Imports in this process. existing names an instance to rebuild into, or nullopt for a new one. A
// failure is printed and still returned.
Result<Instance> import(const stdfs::path& pack, const std::optional<std::string>& existing) {
    Progress progress(nullptr, "bench", "bench");
    auto r = modpack::import_mrpack(pack, existing, std::nullopt, progress);
    progress.finish();
    if (!r) std::fprintf(stderr, "import failed: %s\n", r.error().to_string().c_str());
    return r;
}

// The file list is empty and every entry holds the same chunk, stored uncompressed, so the pack is
// about entries × 5 MiB: 10 entries give about 52 MB and 100 give about 524 MB.
stdfs::path overrides_pack(const stdfs::path& dir, const std::string& name, size_t entries, const std::string& chunk) {
    int err = 0;
    auto p = dir / name;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::string index = packtest::index_doc("Memory " + name, Value::array()).dump();
    // libzip reads its sources at zip_close, so index and chunk must outlive that call; freep 0
    // leaves them owned here.
    zip_file_add(z, "modrinth.index.json", zip_source_buffer(z, index.data(), index.size(), 0), 0);
    for (size_t i = 0; i < entries; ++i) {
        auto idx = zip_file_add(z, ("overrides/big/" + std::to_string(i) + ".bin").c_str(),
                                zip_source_buffer(z, chunk.data(), chunk.size(), 0), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    zip_close(z);
    return p;
}

// Creates an instance on this process's data root and writes 5,000 files of 60 KiB, 307.2 MB in
// all. Each file is a window of one text buffer at offset (i × 37) % 4096, so file 200 starts at
// 3304. Nothing is measured if creation fails.
void export_bench(const pbtest::HttpsServer& server, const stdfs::path& dir, const stdfs::path& home) {
    auto inst = instances::create("Export Bench", "1.21.1", "fabric", "0.16.5", 2048);
    if (!inst) return;
    auto game = *instances::game_dir(inst->id);
    const size_t files = 5000, size = 60 * 1024;
    std::string base = text_bytes(size + 4096, 7);
    for (size_t i = 0; i < files; ++i) {
        auto p = game / "config" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".toml");
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(base.data() + (i * 37) % 4096, size);
    }
    std::vector<double> ours, zip;
    Json call = {{"id", 1}, {"cmd", "modpack_export"},
                 {"args", {{"instance", inst->id}, {"path", (dir / "export.mrpack").string()}, {"versionName", "1"},
                           {"include", {"config"}}}}};
    // Four fixed rounds, even ones running the runner first and odd ones zip first, so cache and
    // disk state favour neither side.
    for (int round = 0; round < 4; ++round) {
        auto run_ours = [&] {
            stdfs::remove(dir / "export.mrpack");
            ::sync();
            ours.push_back(runner_process(server, home, call).wall);
        };
        auto run_zip = [&] {
            stdfs::remove(dir / "zip.zip");
            ::sync();
            auto u = pbbench::run_shell("cd '" + game.string() + "' && zip -r -6 -q '" + (dir / "zip.zip").string() + "' config");
            if (u.status != 0) std::fprintf(stderr, "zip exited with %d\n", u.status);
            zip.push_back(u.wall);
        };
        if (round % 2) run_zip(), run_ours();
        else run_ours(), run_zip();
    }
    // The sizes are read from the files the last round left behind.
    std::printf("export, 300 MB in 5,000 files: modpack_export through the runner %s; zip -r -6 %s; ratio %.2f "
                "(goal <= 1.2); sizes %.1f MB vs %.1f MB\n",
                pbbench::ms_spread(ours).c_str(), pbbench::ms_spread(zip).c_str(), pbbench::median(ours) / pbbench::median(zip),
                stdfs::file_size(dir / "export.mrpack") / 1e6, stdfs::file_size(dir / "zip.zip") / 1e6);
    std::puts("  (zip does not write the pack's index or check which files the catalogue knows)");
}

} // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric argument counts as at least one round; the default is 4.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    pbtest::TempDir dir;
    // In-process calls such as import and instances::create use this root, and the export runner
    // is later pointed at the same folder.
    setenv("PEBBLEHORN_HOME", (dir / "home").c_str(), 1);
    pbtest::HttpsServer server;
    net::set_test_routing(server.routing());
    // Every hash lookup is answered with an empty object, so the catalogue reports no file as
    // known.
    server.route("POST", "/v2/version_files", [](const pbtest::HttpRequest&) { return pbtest::Reply::json("{}"); });

    // 1. 200 mods of about 1 MB, 2,000 override files of 1 KiB.
    auto t = Clock::now();
    // 200 mods from 1,000,000 to 1,019,303 bytes, 201.9 MB in all; the printout rounds this to 200
    // × 1.01.
    auto mods = serve_mods(server, 200, 1000 * 1000);
    auto pack = write_pack(dir.path(), mods, 2000);
    std::printf("data: 200 mods (%.0f MB) and a pack of %.1f MB made in %.2f s; %d rounds; %s\n", 200 * 1.01,
                stdfs::file_size(pack) / 1e6, seconds_since(t), rounds, pbbench::load_line().c_str());
    std::vector<double> ours, ours_cpu, ours_peak, tools, tools_cpu, tools_peak, fetch, hash, unzip;
    Json import_call = {{"id", 1}, {"cmd", "modpack_import"}, {"args", {{"path", pack.string()}}}};
    for (int round = 0; round < rounds; ++round) {
        auto run_ours = [&] {
            // A fresh home each round makes every runner import start from nothing.
            stdfs::path home = dir / "import-home";
            stdfs::remove_all(home);
            ::sync();
            auto u = runner_process(server, home, import_call);
            ours.push_back(u.wall), ours_cpu.push_back(u.cpu), ours_peak.push_back(u.peak_kib);
        };
        auto run_tools = [&] {
            auto r = tools_import(server, mods, pack, dir / "tools");
            tools.push_back(r.wall()), tools_cpu.push_back(r.cpu), tools_peak.push_back(r.peak_kib);
            fetch.push_back(r.fetch), hash.push_back(r.hash), unzip.push_back(r.unzip);
        };
        if (round % 2) run_tools(), run_ours();
        else run_ours(), run_tools();
    }
    stdfs::remove_all(dir / "tools");
    stdfs::remove_all(dir / "import-home");
    using pbbench::median;
    // Ratios are of medians; peaks are turned from KiB into MiB.
    std::printf("import, 200 mods + 2,000 overrides (medians, ranges in brackets):\n"
                "  modpack_import, runner process %s, CPU %.0f ms, peak %.1f MiB\n"
                "  curl --parallel 16 %s + sha512sum %s + unzip %s = %s, CPU %.0f ms, peak %.1f MiB\n"
                "  ratio: wall %.2f (goal <= 1.3), peak %.2f\n",
                pbbench::ms_spread(ours).c_str(), median(ours_cpu) * 1000, median(ours_peak) / 1024,
                pbbench::ms_spread(fetch).c_str(), pbbench::ms_spread(hash).c_str(), pbbench::ms_spread(unzip).c_str(),
                pbbench::ms_spread(tools).c_str(), median(tools_cpu) * 1000, median(tools_peak) / 1024,
                median(ours) / median(tools), median(ours_peak) / median(tools_peak));
    std::puts("  (the tools do not check the pack's paths and hashes against its index, ask the catalogue which\n"
              "  files it knows or write the instance record; sha512sum reads the files again after curl wrote them)");

    // 2. The same pack again into an instance made from it, its mods already
    //    in place (recorded as the player's own, so the rebuild keeps them).
    {
        auto first = import(pack, std::nullopt);
        if (first) {
            auto inst = *instances::load(first->id);
            for (auto& e : inst.content) e.fromPack = false;
            (void)instances::save(inst);
            // The log is cleared so that only the rebuild's requests are counted.
            server.clear_log();
            t = Clock::now();
            auto again = import(pack, inst.id);
            size_t cdn = 0;
            // Only requests to the CDN host are counted; API calls such as the hash lookup are
            // left out.
            for (const auto& r : server.requests()) cdn += r.host == "cdn.modrinth.com";
            std::printf("re-import with every file present (called in this process: modpack_import takes no existing "
                        "instance): %.2f s, %zu requests to the CDN\n",
                        seconds_since(t), cdn);
            stdfs::remove_all(*instance_dir(inst.id));
        }
    }

    // 3. Peak memory of a whole import in the command runner, 50 MB against 500 MB.
    {
        stdfs::path home = dir / "mem-idle";
        // An idle runner on an empty home gives the footprint the import peaks can be compared
        // with.
        auto u = runner_process(server, home, Json{{"id", 1}, {"cmd", "list_instances"}, {"args", Json::object()}});
        std::printf("peak memory, command runner answering list_instances (baseline): %.1f MiB\n", u.peak_kib / 1024.0);
        stdfs::remove_all(home);
    }
    // One 5 MiB random buffer backs every entry of both packs.
    std::string chunk(5 << 20, '\0');
    fill_random(chunk, 99);
    for (size_t entries : {10u, 100u}) {
        stdfs::path home = dir / ("mem" + std::to_string(entries));
        auto p = overrides_pack(dir.path(), "mem" + std::to_string(entries) + ".mrpack", entries, chunk);
        // Each pack is imported into its own fresh home; the home and the pack are removed
        // afterwards.
        auto u = runner_process(server, home, Json{{"id", 1}, {"cmd", "modpack_import"}, {"args", {{"path", p.string()}}}});
        std::printf("peak memory, import of a %.0f MB pack: %.1f MiB\n", stdfs::file_size(p) / 1e6, u.peak_kib / 1024.0);
        stdfs::remove_all(home);
        stdfs::remove(p);
    }

    // 4. Export, through a runner on this process's data root.
    export_bench(server, dir.path(), dir / "home");
    // The load is printed again to show whether the machine's load changed during the run.
    std::printf("at the end: %s\n", pbbench::load_line().c_str());
    return 0;
}
