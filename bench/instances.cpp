// Instance commands that hold the window, beside the raw file-system cost of the
// same trees: list_instances (100 instances), get_instance (300 mods),
// list_screenshots (2,000 files), and duplicate_instance of a 1 GiB instance
// beside `cp -r`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/fs.hpp"
#include "instances/commands.hpp"
#include "paths/paths.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double millis(const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Median of `runs` timings after one warm-up run.
double median_ms(int runs, const std::function<void()>& f) {
    f();
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(millis(f));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// readdir of each folder and one stat per entry (optionally one more level down).
size_t raw_walk(const fs::path& dir, int depth) {
    size_t n = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (auto* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        struct stat st;
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
        ++n;
        if (depth > 0 && S_ISDIR(st.st_mode)) n += raw_walk(dir / e->d_name, depth - 1);
    }
    ::closedir(d);
    return n;
}

void report(const char* what, double ours, double raw, const char* raw_name) {
    std::printf("%-34s %9.2f ms   %-28s %9.2f ms   ratio %.2fx\n", what, ours, raw_name, raw, ours / raw);
}

// Every record changed since the last call (the name edited in place, as an
// editor or another program would), so no earlier parse can be reused;
// beside a plain loop that reads each instance.json and parses it with
// nlohmann::json::parse. Rounds alternate which of the two runs first.
void bench_list_cold(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root / "instances")) files.push_back(e.path() / "instance.json");
    int round = 0;
    auto change_all = [&] {
        ++round;
        for (const auto& f : files) {
            std::string text = pbtest::read_file(f);
            auto at = text.find("\"name\": \"");
            text.insert(at + 9, fmt::format("r{} ", round));
            pbtest::write_file(f, text);
        }
    };
    std::vector<double> ours, plain;
    size_t keys = 0; // kept, so the parse cannot be left out
    for (int i = 0; i < 21; ++i) {
        auto run_ours = [&] {
            change_all();
            ours.push_back(millis([] { (void)pb::instances::list_instances(); }));
        };
        auto run_plain = [&] {
            plain.push_back(millis([&] {
                for (const auto& f : files) keys += nlohmann::json::parse(*pb::fs::read_file(f)).size();
            }));
        };
        if (i % 2) run_ours(), run_plain();
        else run_plain(), run_ours();
    }
    std::sort(ours.begin(), ours.end());
    std::sort(plain.begin(), plain.end());
    report("list_instances, every record changed", ours[ours.size() / 2], plain[plain.size() / 2],
           "read+nlohmann::json::parse");
    std::printf("  (goal <= 3x; ranges %.2f-%.2f ms and %.2f-%.2f ms; %zu keys parsed)\n", ours.front(), ours.back(),
                plain.front(), plain.back(), keys);
}

void bench_list(const fs::path& root) {
    for (int i = 0; i < 100; ++i) {
        auto inst = pb::instances::create(fmt::format("Listed {}", i), "1.21.1", "fabric", std::nullopt, 4096);
        for (int m = 0; m < 20; ++m) {
            pb::ContentEntry e;
            e.kind = "mod";
            e.filename = fmt::format("mod-{}.jar", m);
            e.title = fmt::format("Mod {}", m);
            e.projectId = "AANobbMI";
            e.sha1 = std::string(40, 'a');
            inst->content.push_back(e);
        }
        (void)pb::instances::save(*inst);
    }
    double ours = median_ms(21, [] { (void)pb::instances::list_instances(); });
    double raw = median_ms(21, [&] { raw_walk(root / "instances", 1); });
    double raw_read = median_ms(21, [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) (void)pb::fs::read_file(e.path() / "instance.json");
    });
    report("list_instances (100 instances)", ours, raw, "readdir+stat");
    double all = median_ms(21, [] { (void)pb::instances::list_records(); });
    double parse = median_ms(21, [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) (void)pb::instances::read_file(e.path() / "instance.json");
    });
    std::printf("  of which reading (list_records) %.2f ms, reply written %.2f ms (%zu bytes)\n", all, ours - all,
                pb::instances::list_instances().size());
    std::printf("  read_file of every instance.json (the parse alone) %.2f ms\n", parse);
    report("", ours, raw_read, "readdir+read instance.json");
    bench_list_cold(root);
}

void bench_get(const fs::path& root) {
    auto inst = pb::instances::create("Modded", "1.21.1", "fabric", std::nullopt, 4096);
    auto mods = root / "instances" / inst->id / ".minecraft/mods";
    for (int m = 0; m < 300; ++m) pbtest::write_file(mods / fmt::format("mod-{:03}.jar", m), "jar");
    (void)pb::instances::get_instance(inst->id); // records the 300 mods
    double ours = median_ms(21, [&] { (void)*pb::instances::get_instance(inst->id); });
    double raw = median_ms(21, [&] { raw_walk(root / "instances" / inst->id / ".minecraft", 1); });
    double raw_read = median_ms(21, [&] {
        raw_walk(root / "instances" / inst->id / ".minecraft", 1);
        (void)pb::fs::read_file(root / "instances" / inst->id / "instance.json");
    });
    report("get_instance (300 mods)", ours, raw, "readdir+stat game folder");
    report("", ours, raw_read, "the same + read instance.json");
}

void bench_screenshots(const fs::path& root) {
    for (int i = 0; i < 10; ++i) {
        auto inst = pb::instances::create(fmt::format("Shots {}", i), "1.21.1", "vanilla", std::nullopt, 2048);
        auto dir = root / "instances" / inst->id / ".minecraft/screenshots";
        for (int s = 0; s < 200; ++s) pbtest::write_file(dir / fmt::format("2024-01-01_{:04}.png", s), "png");
    }
    double ours = median_ms(11, [] { (void)pb::instances::list_screenshots(); });
    double raw = median_ms(11, [&] {
        for (const auto& e : fs::directory_iterator(root / "instances"))
            raw_walk(e.path() / ".minecraft/screenshots", 0);
    });
    double raw_read = median_ms(11, [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) {
            (void)pb::fs::read_file(e.path() / "instance.json");
            raw_walk(e.path() / ".minecraft/screenshots", 0);
        }
    });
    report("list_screenshots (2,000 files)", ours, raw, "readdir+stat");
    report("", ours, raw_read, "the same + read instance.json");
}

void write_bytes(const fs::path& p, size_t size, unsigned seed) {
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t done = 0; done < size; done += chunk.size()) (void)!::write(fd, chunk.data(), std::min(chunk.size(), size - done));
    ::close(fd);
}

void bench_duplicate(const fs::path& root) {
    auto inst = pb::instances::create("Big", "1.21.1", "fabric", std::nullopt, 4096);
    auto game = root / "instances" / inst->id / ".minecraft";
    // 1 GiB: 96 files of 10 MiB (mods, packs, region files) and 2,000 small ones.
    for (int i = 0; i < 96; ++i) write_bytes(game / fmt::format("saves/World/region/r.{}.mca", i), 10 << 20, i);
    for (int i = 0; i < 2000; ++i) pbtest::write_file(game / fmt::format("config/c{}/f{}.json", i % 50, i), std::string(9000, 'c'));
    auto src = root / "instances" / inst->id;
    ::sync();
    std::vector<double> ours, cp;
    for (int round = 0; round < 3; ++round) {
        cp.push_back(millis([&] {
            auto cmd = fmt::format("cp -r '{}' '{}'", src.string(), (root / "cp-copy").string());
            (void)!std::system(cmd.c_str());
        }));
        fs::remove_all(root / "cp-copy");
        std::string new_id;
        ours.push_back(millis([&] { new_id = (*pb::instances::duplicate_instance(inst->id, "Big copy"))["id"]; }));
        fs::remove_all(root / "instances" / new_id);
        ::sync();
    }
    std::sort(ours.begin(), ours.end());
    std::sort(cp.begin(), cp.end());
    report("duplicate_instance (1 GiB)", ours[1], cp[1], "cp -r");
}

} // namespace

int main() {
    pbtest::TempDir home;
    ::setenv("PEBBLEHORN_HOME", home.path().c_str(), 1);
    const auto& root = pb::data_root();
    fs::create_directories(root / "instances");
    // Each measurement on a tree of its own.
    auto fresh = [&](const char* keep) {
        fs::rename(root / "instances", root / keep);
        fs::create_directories(root / "instances");
    };
    bench_list(root);
    fresh("listed");
    bench_get(root);
    fresh("modded");
    bench_screenshots(root);
    fresh("shots");
    if (!std::getenv("PB_BENCH_SKIP_BIG")) bench_duplicate(root);
    return 0;
}
