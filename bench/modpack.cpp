// Modpack benchmark against a loopback fake of the CDN, beside baselines run
// in the same process:
//  1. importing a 200-mod pack (about 200 MB to download, 2,000 small override
//     files) beside `curl --parallel` fetching the same files plus `sha512sum`;
//  2. rebuilding that instance from the same pack with every file present;
//  3. the peak memory of the command runner importing a 50 MB and a 500 MB pack;
//  4. exporting 300 MB in 5,000 files beside `zip -r -6`.
// Everything it writes lives in one temporary folder, removed at the end.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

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
#include "support/testing.hpp"

extern char** environ;

using namespace pb;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Cheap pseudo-random bytes (incompressible, like a jar).
void fill_random(std::string& s, uint64_t seed) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= s.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
}

// Text-like bytes that deflate about as well as configuration files do.
std::string text_bytes(size_t n, uint64_t seed) {
    static const char* words[] = {"enabled", "true", "false", "render", "distance", "client", "server", "value",
                                  "# comment", "=", "\n", "[section]", "0.5", "1024", "mod", "config"};
    std::string s;
    s.reserve(n + 16);
    uint64_t x = seed + 88172645463325252ull;
    while (s.size() < n) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        s += words[x % 16];
        s += (x >> 8) % 5 == 0 ? '\n' : ' ';
        s += std::to_string((x >> 16) % 1000);
    }
    s.resize(n);
    return s;
}

struct Mod {
    std::string rel, url;
    std::shared_ptr<const std::string> bytes;
};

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
        mods.push_back({"mods/mod-" + std::to_string(i) + ".jar", "https://cdn.modrinth.com" + path, body});
    }
    return mods;
}

fs::path write_pack(const fs::path& dir, const std::vector<Mod>& mods, size_t overrides) {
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

double time_curl(const pbtest::HttpsServer& server, const std::vector<Mod>& mods, const fs::path& root, double& hash_s) {
    fs::create_directories(root);
    fs::path list = root / "list.txt";
    {
        std::ofstream out(list);
        for (const auto& m : mods) out << "url = \"" << m.url << "\"\noutput = \"" << (root / m.rel).string() << "\"\n";
    }
    std::string cmd = "curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max 16 --cacert " +
                      server.ca_file().string() + " --connect-to ::127.0.0.1:" + std::to_string(server.port()) +
                      " -K " + list.string();
    auto t = Clock::now();
    if (int rc = std::system(cmd.c_str()); rc != 0) std::fprintf(stderr, "curl exited with %d\n", rc);
    double fetch = seconds_since(t);
    t = Clock::now();
    std::string sum = "cd " + root.string() + " && sha512sum mods/*.jar > /dev/null";
    if (int rc = std::system(sum.c_str()); rc != 0) std::fprintf(stderr, "sha512sum exited with %d\n", rc);
    hash_s = seconds_since(t);
    return fetch;
}

Result<Instance> import(const fs::path& pack, const std::optional<std::string>& existing) {
    Progress progress(nullptr, "bench", "bench");
    auto r = modpack::import_mrpack(pack, existing, std::nullopt, progress);
    progress.finish();
    if (!r) std::fprintf(stderr, "import failed: %s\n", r.error().to_string().c_str());
    return r;
}

// Peak resident memory (MiB) of the command runner answering one invocation.
double runner_peak_mb(const pbtest::HttpsServer& server, const fs::path& home, const Json& invocation) {
    fs::path in = home / "stdin.jsonl";
    {
        std::ofstream out(in);
        out << invocation.dump() << "\n";
    }
    std::string runner = PB_CMD_RUNNER, ca = server.ca_file().string(),
                connect = "::127.0.0.1:" + std::to_string(server.port());
    std::vector<char*> argv = {runner.data(), const_cast<char*>("--ca"), ca.data(),
                               const_cast<char*>("--connect-to"), connect.data(), nullptr};
    std::string home_env = "PEBBLEHORN_HOME=" + home.string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PEBBLEHORN_HOME=", 16) != 0) envp.push_back(*e);
    envp.push_back(home_env.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, runner.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", runner.c_str());
        return 0;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    struct rusage ru{};
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss / 1024.0;
}

fs::path overrides_pack(const fs::path& dir, const std::string& name, size_t entries, const std::string& chunk) {
    int err = 0;
    auto p = dir / name;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::string index = packtest::index_doc("Memory " + name, Value::array()).dump();
    zip_file_add(z, "modrinth.index.json", zip_source_buffer(z, index.data(), index.size(), 0), 0);
    for (size_t i = 0; i < entries; ++i) {
        auto idx = zip_file_add(z, ("overrides/big/" + std::to_string(i) + ".bin").c_str(),
                                zip_source_buffer(z, chunk.data(), chunk.size(), 0), 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    zip_close(z);
    return p;
}

void export_bench(const fs::path& dir) {
    auto inst = instances::create("Export Bench", "1.21.1", "fabric", "0.16.5", 2048);
    if (!inst) return;
    auto game = *instances::game_dir(inst->id);
    const size_t files = 5000, size = 60 * 1024;
    std::string base = text_bytes(size + 4096, 7);
    for (size_t i = 0; i < files; ++i) {
        auto p = game / "config" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".toml");
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(base.data() + (i * 37) % 4096, size);
    }
    double ours = 1e9, zip = 1e9;
    for (int round = 0; round < 2; ++round) {
        auto t = Clock::now();
        auto st = modpack::export_mrpack(inst->id, dir / "export.mrpack", "1", {"config"});
        if (!st) std::fprintf(stderr, "export failed: %s\n", st.error().to_string().c_str());
        ours = std::min(ours, seconds_since(t));
        fs::remove(dir / "zip.zip");
        std::string cmd = "cd " + game.string() + " && zip -r -6 -q " + (dir / "zip.zip").string() + " config";
        t = Clock::now();
        if (int rc = std::system(cmd.c_str()); rc != 0) std::fprintf(stderr, "zip exited with %d\n", rc);
        zip = std::min(zip, seconds_since(t));
    }
    std::printf("export, 300 MB in 5,000 files: %.2f s; zip -r -6: %.2f s; ratio %.2f (goal <= 1.2); sizes %.1f MB vs %.1f MB\n",
                ours, zip, ours / zip, fs::file_size(dir / "export.mrpack") / 1e6, fs::file_size(dir / "zip.zip") / 1e6);
}

} // namespace

int main() {
    pbtest::TempDir dir;
    setenv("PEBBLEHORN_HOME", (dir / "home").c_str(), 1);
    pbtest::HttpsServer server;
    net::set_test_routing(server.routing());
    server.route("POST", "/v2/version_files", [](const pbtest::HttpRequest&) { return pbtest::Reply::json("{}"); });

    // 1. 200 mods of about 1 MB, 2,000 override files of 1 KiB.
    auto t = Clock::now();
    auto mods = serve_mods(server, 200, 1000 * 1000);
    auto pack = write_pack(dir.path(), mods, 2000);
    std::printf("data: 200 mods (%.0f MB) and a pack of %.1f MB made in %.2f s\n", 200 * 1.01, fs::file_size(pack) / 1e6,
                seconds_since(t));
    double best_curl = 1e9, best_hash = 0, best_import = 1e9;
    std::optional<Instance> last;
    for (int round = 0; round < 3; ++round) {
        double hash_s = 0;
        double c = time_curl(server, mods, dir / "curl", hash_s);
        fs::remove_all(dir / "curl");
        if (c + hash_s < best_curl + best_hash) best_curl = c, best_hash = hash_s;
        t = Clock::now();
        auto r = import(pack, std::nullopt);
        best_import = std::min(best_import, seconds_since(t));
        if (last) fs::remove_all(*instance_dir(last->id));
        if (r) last = *r;
    }
    double base = best_curl + best_hash;
    std::printf("import, 200 mods + 2,000 overrides: %.2f s; curl --parallel 16 %.2f s + sha512sum %.2f s = %.2f s; "
                "ratio %.2f (goal <= 1.3)\n", best_import, best_curl, best_hash, base, best_import / base);

    // 2. The same pack again into that instance, its mods already in place
    //    (recorded as the player's own, so the rebuild keeps them).
    if (last) {
        auto inst = *instances::load(last->id);
        for (auto& e : inst.content) e.fromPack = false;
        (void)instances::save(inst);
        server.clear_log();
        t = Clock::now();
        auto again = import(pack, inst.id);
        std::printf("re-import with every file present: %.2f s (%zu requests to the CDN)\n", seconds_since(t),
                    server.requests().size() - 1);
        fs::remove_all(*instance_dir(inst.id));
    }

    // 3. Peak memory of a whole import in the command runner, 50 MB against 500 MB.
    {
        fs::path home = dir / "mem-idle";
        fs::create_directories(home);
        double mb = runner_peak_mb(server, home, Json{{"id", 1}, {"cmd", "list_instances"}, {"args", Json::object()}});
        std::printf("peak memory, command runner answering list_instances (baseline): %.1f MiB\n", mb);
        fs::remove_all(home);
    }
    std::string chunk(5 << 20, '\0');
    fill_random(chunk, 99);
    for (size_t entries : {10u, 100u}) {
        fs::path home = dir / ("mem" + std::to_string(entries));
        fs::create_directories(home);
        auto p = overrides_pack(dir.path(), "mem" + std::to_string(entries) + ".mrpack", entries, chunk);
        double mb = runner_peak_mb(server, home,
                                   Json{{"id", 1}, {"cmd", "modpack_import"}, {"args", {{"path", p.string()}}}});
        std::printf("peak memory, import of a %.0f MB pack: %.1f MiB\n", fs::file_size(p) / 1e6, mb);
        fs::remove_all(home);
        fs::remove(p);
    }

    // 4. Export.
    export_bench(dir.path());
    return 0;
}
