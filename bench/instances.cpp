// Instance commands that hold the window, beside the raw file-system cost of the
// same trees: list_instances (100 instances), get_instance (300 mods),
// list_screenshots (2,000 files), and duplicate_instance of a 1 GiB instance
// beside `cp -r`. Each command goes through a command runner on the same data
// root (invocation written, reply read: the player's path), beside its baseline
// in the same rounds, order alternating; medians with the range of the rounds.
// The command called in this process is printed too, as a breakdown.
//
//   build/bench/bench_instances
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
#include "support/bench.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double millis(const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "12.34 ms (8.10-15.00)" from milliseconds.
std::string spread(std::vector<double> ms) {
    for (auto& v : ms) v /= 1000;
    return pbbench::ms_spread(ms);
}

// Median of `runs` timings after one warm-up run.
double median_ms(int runs, const std::function<void()>& f) {
    f();
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(millis(f));
    return median(t);
}

// A command runner on this process's data root, started once, as the window
// keeps its core.
class Runner {
public:
    explicit Runner(const fs::path& home) : child_({PB_CMD_RUNNER}, {"PEBBLEHORN_HOME=" + home.string()}) {}
    // Sends one invocation and waits for its reply; its value is parsed only
    // when asked for (this process's parse of a large reply is not the
    // command's time).
    nlohmann::json call(const std::string& cmd, nlohmann::json args, bool want_value = false) {
        int id = ++id_;
        child_.send(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        const std::string head = fmt::format("{{\"id\":{},", id);
        for (;;) {
            std::string line = child_.read_line();
            if (line.empty()) {
                std::fprintf(stderr, "the runner ended before answering %s\n", cmd.c_str());
                std::exit(1);
            }
            if (line.compare(0, head.size(), head) != 0) continue; // an event, or another reply
            if (line.compare(head.size(), 5, "\"ok\":") != 0) {
                std::fprintf(stderr, "%s: %s\n", cmd.c_str(), line.c_str());
                std::exit(1);
            }
            return want_value ? nlohmann::json::parse(line)["ok"] : nlohmann::json();
        }
    }

private:
    pbbench::Child child_;
    int id_ = 0;
};

Runner& runner() {
    static Runner r(pb::data_root());
    return r;
}

// The command through the runner beside its baseline, `rounds` pairs in
// alternating order after one warm-up of each.
void paired(const char* what, int rounds, const std::function<void()>& ours, const char* base_name,
            const std::function<void()>& base, double in_process) {
    ours(), base();
    std::vector<double> o, b;
    for (int i = 0; i < rounds; ++i) {
        auto run_ours = [&] { o.push_back(millis(ours)); };
        auto run_base = [&] { b.push_back(millis(base)); };
        if (i % 2) run_base(), run_ours();
        else run_ours(), run_base();
    }
    std::printf("%s, through the runner %s; %s %s: ratio %.2fx (called in this process %.2f ms)\n",
                *what ? what : "  the same",
                spread(o).c_str(), base_name, spread(b).c_str(), median(o) / median(b), in_process);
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
            ours.push_back(millis([] { (void)runner().call("list_instances", nlohmann::json::object()); }));
        };
        auto run_plain = [&] {
            plain.push_back(millis([&] {
                for (const auto& f : files) keys += nlohmann::json::parse(*pb::fs::read_file(f)).size();
            }));
        };
        if (i % 2) run_ours(), run_plain();
        else run_plain(), run_ours();
    }
    std::printf("list_instances, every record changed, through the runner %s; read+nlohmann::json::parse %s: ratio "
                "%.2fx (goal <= 3x; %zu keys parsed)\n",
                spread(ours).c_str(), spread(plain).c_str(), median(ours) / median(plain), keys);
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
    auto ours = [] { (void)runner().call("list_instances", nlohmann::json::object()); };
    double in_process = median_ms(21, [] { (void)pb::instances::list_instances(); });
    paired("list_instances (100 instances)", 21, ours, "readdir+stat", [&] { raw_walk(root / "instances", 1); }, in_process);
    paired("", 21, ours, "readdir+read instance.json", [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) (void)pb::fs::read_file(e.path() / "instance.json");
    }, in_process);
    double all = median_ms(21, [] { (void)pb::instances::list_records(); });
    double parse = median_ms(21, [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) (void)pb::instances::read_file(e.path() / "instance.json");
    });
    std::printf("  in this process: reading (list_records) %.2f ms, reply written %.2f ms (%zu bytes); "
                "read_file of every instance.json (the parse alone) %.2f ms\n",
                all, in_process - all, pb::instances::list_instances().size(), parse);
    std::puts("  (the baselines do not check the records, parse their content lists or write the reply)");
    bench_list_cold(root);
}

void bench_get(const fs::path& root) {
    auto inst = pb::instances::create("Modded", "1.21.1", "fabric", std::nullopt, 4096);
    auto mods = root / "instances" / inst->id / ".minecraft/mods";
    for (int m = 0; m < 300; ++m) pbtest::write_file(mods / fmt::format("mod-{:03}.jar", m), "jar");
    (void)pb::instances::get_instance(inst->id); // records the 300 mods
    std::string id = inst->id;
    auto ours = [id] { (void)runner().call("get_instance", {{"id", id}}); };
    double in_process = median_ms(21, [&] { (void)*pb::instances::get_instance(id); });
    paired("get_instance (300 mods)", 21, ours, "readdir+stat game folder",
           [&] { raw_walk(root / "instances" / id / ".minecraft", 1); }, in_process);
    paired("", 21, ours, "the same + read instance.json", [&] {
        raw_walk(root / "instances" / id / ".minecraft", 1);
        (void)pb::fs::read_file(root / "instances" / id / "instance.json");
    }, in_process);
    std::puts("  (the baselines do not parse the record, compare the folder with its content list or write the reply)");
}

void bench_screenshots(const fs::path& root) {
    for (int i = 0; i < 10; ++i) {
        auto inst = pb::instances::create(fmt::format("Shots {}", i), "1.21.1", "vanilla", std::nullopt, 2048);
        auto dir = root / "instances" / inst->id / ".minecraft/screenshots";
        for (int s = 0; s < 200; ++s) pbtest::write_file(dir / fmt::format("2024-01-01_{:04}.png", s), "png");
    }
    auto ours = [] { (void)runner().call("list_screenshots", nlohmann::json::object()); };
    double in_process = median_ms(11, [] { (void)pb::instances::list_screenshots(); });
    paired("list_screenshots (2,000 files)", 11, ours, "readdir+stat", [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) raw_walk(e.path() / ".minecraft/screenshots", 0);
    }, in_process);
    paired("", 11, ours, "the same + read instance.json", [&] {
        for (const auto& e : fs::directory_iterator(root / "instances")) {
            (void)pb::fs::read_file(e.path() / "instance.json");
            raw_walk(e.path() / ".minecraft/screenshots", 0);
        }
    }, in_process);
    std::puts("  (the baselines do not sort the shots by time or write the reply)");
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
    std::vector<double> ours, cp;
    for (int round = 0; round < 3; ++round) {
        auto run_cp = [&] {
            ::sync();
            cp.push_back(millis([&] {
                auto cmd = fmt::format("cp -r '{}' '{}'", src.string(), (root / "cp-copy").string());
                (void)!std::system(cmd.c_str());
            }));
            fs::remove_all(root / "cp-copy");
        };
        auto run_ours = [&] {
            ::sync();
            std::string new_id;
            ours.push_back(millis([&] {
                new_id = runner().call("duplicate_instance", {{"id", inst->id}, {"name", "Big copy"}}, true)["id"];
            }));
            fs::remove_all(root / "instances" / new_id);
        };
        if (round % 2) run_ours(), run_cp();
        else run_cp(), run_ours();
    }
    std::printf("duplicate_instance (1 GiB), through the runner %s; cp -r %s: ratio %.2fx\n", spread(ours).c_str(),
                spread(cp).c_str(), median(ours) / median(cp));
    std::puts("  (cp -r does not give the copy a new id and name or write its record)");
}

} // namespace

int main() {
    pbtest::TempDir home;
    ::setenv("PEBBLEHORN_HOME", home.path().c_str(), 1);
    const auto& root = pb::data_root();
    fs::create_directories(root / "instances");
    std::printf("instance commands; %s\n", pbbench::load_line().c_str());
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
    std::printf("at the end: %s\n", pbbench::load_line().c_str());
    return 0;
}
