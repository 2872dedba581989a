// The start after a delete that was cut off: the command runner's first
// answer (list_instances, from the runner's start to that reply) with what a
// deleted instance left behind, marked by a process that has ended (files
// spread over folders as a game folder holds them), beside the same start
// without it, on the same data folder and in rounds whose order alternates;
// medians with the range of the rounds. After each answer the runner's input
// is closed and it is let end, which it does once the leftover has gone (in
// the background); the leftover is then made again and written to disk
// (sync) before the next start.
//
//   build/bench/bench_start_leftovers [files] [rounds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/bench.hpp"
#include "support/testing.hpp"

using namespace pbbench;

namespace {

constexpr size_t kPerFolder = 500;
// A process id no process has (past the system's highest).
constexpr const char* kEndedProcess = "2000000000";

// What a delete cut off after its rename leaves: the instance's folder under
// its staging name, marked by a process that has ended.
fs::path make_leftover(const fs::path& instances, size_t files) {
    const auto dir = instances / fmt::format(".delete-{}-Bench0", kEndedProcess);
    const std::string region(1024, 'x');
    fs::create_directories(dir / ".minecraft");
    pbtest::write_file(dir / ".pebblehorn-owner", fmt::format("pebblehorn owner {}\n", kEndedProcess));
    pbtest::write_file(dir / "instance.json", std::string(400, 'x'));
    for (size_t made = 1, folder = 0; made < files; ++folder) {
        const auto sub = dir / ".minecraft" / "saves" / fmt::format("World {}", folder / 10) /
                         fmt::format("region-{}", folder % 10);
        fs::create_directories(sub);
        for (size_t i = 0; i < kPerFolder && made < files; ++i, ++made)
            pbtest::write_file(sub / fmt::format("r.{}.{}.mca", i % 20, i / 20), region);
    }
    return dir;
}

void write_instance(const fs::path& instances, const std::string& id) {
    pbtest::write_file(instances / id / "instance.json",
                       fmt::format(R"({{"id":"{}","name":"{}","gameVersion":"1.21.1","loader":"vanilla",)"
                                   R"("memoryMb":2048,"created":1700000000}})",
                                   id, id));
    fs::create_directories(instances / id / ".minecraft" / "saves");
}

// Seconds from the runner's start to its first reply; the runner is then let end.
double first_answer(const fs::path& home) {
    const auto start = Clock::now();
    Child runner({PB_CMD_RUNNER}, {"PEBBLEHORN_HOME=" + home.string()});
    runner.send(R"({"id":1,"cmd":"list_instances"})");
    for (;;) {
        const auto line = runner.read_line();
        if (line.empty()) {
            std::fputs("the runner ended before its first answer\n", stderr);
            std::exit(1);
        }
        if (line.rfind("{\"id\":1,", 0) != 0) continue; // an event
        if (line.find("\"ok\":") == std::string::npos) {
            std::fprintf(stderr, "list_instances: %s\n", line.c_str());
            std::exit(1);
        }
        break;
    }
    const double took = seconds_since(start);
    if (runner.finish().status != 0) std::fputs("the runner failed at its end\n", stderr);
    return took;
}

} // namespace

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    pbtest::TempDir home;
    const auto instances = home / "instances";
    for (int i = 0; i < 20; ++i) write_instance(instances, fmt::format("instance-{}", i));
    std::printf("the start's first answer after a cut delete; %s\n", load_line().c_str());

    std::vector<double> with, without;
    size_t left_after = 0;
    for (int r = 0; r <= rounds; ++r) { // the first round warms up and is not counted
        auto one = [&](bool leftover) {
            fs::path dir;
            if (leftover) dir = make_leftover(instances, files);
            ::sync();
            const double took = first_answer(home.path());
            if (leftover && fs::exists(dir)) ++left_after;
            if (r > 0) (leftover ? with : without).push_back(took);
        };
        if (r % 2) one(false), one(true);
        else one(true), one(false);
    }
    std::printf("first answer with %zu files left by a cut delete %s; without %s: ratio %.2fx (goal <= 1.2x)\n",
                files, ms_spread(with).c_str(), ms_spread(without).c_str(), median(with) / median(without));
    if (left_after) std::printf("(the leftover was still there after %zu of the runs)\n", left_after);
    std::printf("at the end: %s\n", load_line().c_str());
    return 0;
}
