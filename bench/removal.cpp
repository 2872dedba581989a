// Deleting an instance's files: the file layer's tree removal (fs::remove_tree,
// which the delete, the purges and the start-up sweep use) beside `rm -rf` of
// the same tree, on a memory file system (/dev/shm) and on the disk the
// temporary folder is on, in rounds whose order alternates; medians with the
// range of the rounds. The tree is an instance's: mods, config, unpacked
// resource packs, worlds with their region and player files, screenshots and
// logs, about 50 files a folder. Each tree is made afresh and flushed (sync)
// before it is removed. Both removals run as processes of their own, started
// alike (this program with "remove DIR" calls fs::remove_tree once), so each
// figure holds a process start (a millisecond or two). The processor time
// each took is printed too (a busy machine stretches the wall time of both).
// Then the stat-family system calls of one removal of a tenth of the files
// beside rm -rf's (strace).
//
//   build/bench/bench_removal [files] [rounds]
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pbbench;

namespace {

void write_small(const fs::path& p, size_t size) {
    static const std::string bytes(4096, 'x');
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(p.c_str());
        std::exit(1);
    }
    if (::write(fd, bytes.data(), size) < 0) std::perror(p.c_str());
    ::close(fd);
}

// Makes `files` files below `root` in an instance's shape; answers the folders made.
size_t make_instance(const fs::path& root, size_t files) {
    size_t made = 0, folders = 0;
    auto folder = [&](const fs::path& p) {
        fs::create_directories(p);
        ++folders;
        return p;
    };
    // `n` files named by `name` into `dir`, fewer when the count is reached.
    auto fill = [&](const fs::path& dir, size_t n, const auto& name, size_t size) {
        for (size_t i = 0; i < n && made < files; ++i, ++made) write_small(dir / name(i), size);
    };
    const auto game = folder(root / ".minecraft");
    write_small(root / "instance.json", 400);
    ++made;
    fill(folder(game / "mods"), files / 200, [](size_t i) { return fmt::format("mod-{}.jar", i); }, 4096);
    for (size_t c = 0; c < 10; ++c)
        fill(folder(game / "config" / fmt::format("mod{}", c)), files / 500,
             [](size_t i) { return fmt::format("option-{}.toml", i); }, 300);
    fill(folder(game / "screenshots"), files / 100, [](size_t i) { return fmt::format("2024-01-01_{}.png", i); }, 4096);
    fill(folder(game / "logs"), files / 500, [](size_t i) { return fmt::format("2024-01-01-{}.log.gz", i); }, 2048);
    // About half the files in worlds, the rest in unpacked resource packs.
    const size_t for_worlds = made + (files - made) / 2;
    for (size_t w = 0; made < for_worlds; ++w) {
        const auto world = folder(game / "saves" / fmt::format("World {}", w));
        write_small(world / "level.dat", 2048), ++made;
        for (const char* dim : {"region", "DIM-1/region", "DIM1/region", "entities", "poi"})
            fill(folder(world / dim), 60, [](size_t i) { return fmt::format("r.{}.{}.mca", i % 8, i / 8); }, 4096);
        fill(folder(world / "playerdata"), 20, [](size_t i) { return fmt::format("player-{}.dat", i); }, 1024);
        fill(folder(world / "advancements"), 20, [](size_t i) { return fmt::format("player-{}.json", i); }, 512);
        fill(folder(world / "data"), 40, [](size_t i) { return fmt::format("map_{}.dat", i); }, 1024);
    }
    for (size_t p = 0; made < files; ++p) {
        const auto textures = game / "resourcepacks" / fmt::format("Pack {}", p) / "assets/minecraft/textures";
        for (const char* kind : {"block", "item", "entity", "gui", "particle", "environment", "painting", "mob_effect"})
            fill(folder(textures / kind), 60, [](size_t i) { return fmt::format("texture_{}.png", i); }, 1024);
    }
    return folders;
}

// The file system's kind, as the system names the common ones.
std::string kind_of_file_system(const fs::path& p) {
    struct statfs st {};
    if (::statfs(p.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return fmt::format("type {:#x}", static_cast<unsigned long>(st.f_type));
    }
}

// Wall and processor (user + system) seconds of one removal.
struct Took {
    double wall = 0, cpu = 0;
};

Took removal(const std::vector<std::string>& argv) {
    auto u = run(argv);
    if (u.status != 0) std::fprintf(stderr, "%s failed (%d)\n", argv[0].c_str(), u.status);
    return {u.wall, u.cpu};
}

void compare(const std::string& self, const char* where, const fs::path& scratch, size_t files, int rounds) {
    const auto tree = scratch / "instance";
    std::vector<double> ours, rm, ours_cpu, rm_cpu;
    size_t folders = 0;
    for (int r = 0; r <= rounds; ++r) { // the first round warms up and is not counted
        auto one = [&](bool file_layer) {
            folders = make_instance(tree, files);
            ::sync();
            auto took = removal(file_layer ? std::vector<std::string>{self, "remove", tree.string()}
                                           : std::vector<std::string>{"rm", "-rf", tree.string()});
            if (r == 0) return;
            (file_layer ? ours : rm).push_back(took.wall);
            (file_layer ? ours_cpu : rm_cpu).push_back(took.cpu);
        };
        if (r % 2) one(false), one(true);
        else one(true), one(false);
    }
    std::printf("%s (%s, %s): %zu files in %zu folders, fs::remove_tree %s; rm -rf %s: ratio %.2fx (goal <= 1.2x); "
                "processor time %s against %s: %.2fx\n",
                where, scratch.c_str(), kind_of_file_system(scratch).c_str(), files, folders, ms_spread(ours).c_str(),
                ms_spread(rm).c_str(), median(ours) / median(rm), ms_spread(ours_cpu).c_str(),
                ms_spread(rm_cpu).c_str(), median(ours_cpu) / median(rm_cpu));
}

void count_stat_calls(const std::string& self, const fs::path& scratch, size_t files) {
    if (!have_strace()) return (void)std::puts("(strace not installed: no system-call counts)");
    const auto tree = scratch / "instance";
    make_instance(tree, files);
    auto ours = strace_stat_prefix(scratch / "strace-ours.txt");
    ours.insert(ours.end(), {self, "remove", tree.string()});
    run(ours);
    make_instance(tree, files);
    auto rm = strace_stat_prefix(scratch / "strace-rm.txt");
    rm.insert(rm.end(), {"rm", "-rf", tree.string()});
    run(rm);
    auto [o, o_err] = stat_family_calls(scratch / "strace-ours.txt");
    auto [b, b_err] = stat_family_calls(scratch / "strace-rm.txt");
    std::printf("stat-family system calls of one removal of %zu files: fs::remove_tree %ld (%ld failing), "
                "rm -rf %ld (%ld failing)\n",
                files, o, o_err, b, b_err);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "remove") // one removal, for strace
        return pb::fs::remove_tree(argv[2]) ? 0 : 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is measured
    const size_t files = argc > 1 ? std::stoul(argv[1]) : 50000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    std::printf("%zu files, %d rounds; %s\n", files, rounds, load_line().c_str());

    std::string shm = "/dev/shm/pebblehorn-bench-XXXXXX";
    const auto self = fs::read_symlink("/proc/self/exe").string();
    if (kind_of_file_system("/dev/shm") == "tmpfs" && ::mkdtemp(shm.data())) {
        compare(self, "memory", shm, files, rounds);
        (void)pb::fs::remove_tree(shm);
    } else {
        std::puts("(no /dev/shm on tmpfs here: memory figures left out)");
    }
    pbtest::TempDir disk;
    compare(self, "disk", disk.path(), files, rounds);
    count_stat_calls(self, disk.path(), files / 10);
    return 0;
}
