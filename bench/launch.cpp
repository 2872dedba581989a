// Launch of an installed instance as the player gets it: the command runner
// (started once, its instance installed from the loopback game services with
// 4,000 asset objects) from launch_instance to the game's first log line,
// beside starting the same Java command line directly, in paired rounds
// whose order alternates; the median of the pairs' differences and its range.
// Then the log pumps: a game printing 200,000 lines, its run time with its
// output to /dev/null beside through the pumps and events (the command
// runner's own event lines and output writer, writing to /dev/null, called in
// this process), from the game's start until its exit event has been written.
//
// The pumps alone: the same 200,000 lines written into a pipe by a thread of
// this program, read by pump_game_log (events serialised as above) beside a
// plain read loop, wall and CPU time (the output writer's thread included);
// the figure least disturbed by a busy machine.
//
// Run: build/bench/bench_launch [rounds]  (the fake game client and the machine's Java)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "core/events.hpp"
#include "app/line_output.hpp"
#include "launch/game_log.hpp"
#include "launch/launch.hpp"
#include "launch/running.hpp"
#include "mojang/game_files.hpp"
#include "mojang/version.hpp"
#include "platform/process.hpp"
#include "support/fake_game.hpp"
#include "support/bench.hpp"
#include "support/game_layout.hpp"

using Clock = std::chrono::steady_clock;
using namespace pb;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The command runner's output path (its event lines through its line writer)
// into /dev/null; notes the first game line and the exit. With per_line set,
// each line is written and flushed on its own instead, as the runner did
// before it had the line writer (the baseline of the pumps alone).
class Sink : public events::EventSink {
public:
    Sink() : null_(::open("/dev/null", O_WRONLY | O_CLOEXEC)), out_(null_), lines_(out_) {}
    void emit(std::string_view event, const Json& payload) override { emit_text(event, json::compact(payload)); }
    void emit_text(std::string_view event, std::string_view payload_json) override {
        if (per_line_) write_flushed(event, payload_json);
        else lines_.emit_text(event, payload_json);
        if (event == "pb:game-log") last_line_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        bool first = event == "pb:game-log" && !seen_first_.load(std::memory_order_relaxed);
        bool exit = event == "pb:game-exit";
        if (!first && !exit) return;
        std::lock_guard g(m_);
        if (first && !first_line_) first_line_ = Clock::now(), seen_first_ = true;
        if (exit) exited_ = true;
        cv_.notify_all();
    }
    // Returns once every line so far has been written.
    void flush() { out_.flush(); }
    void per_line(bool on) { per_line_ = on; }
    // When the last game line so far was handed to the output.
    Clock::time_point last_line() const { return Clock::time_point(Clock::duration(last_line_.load())); }
    void reset() {
        std::lock_guard g(m_);
        first_line_.reset();
        seen_first_ = false;
        exited_ = false;
    }
    Clock::time_point wait_first_line() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return first_line_.has_value(); });
        return *first_line_;
    }
    void wait_exit() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return exited_; });
    }

private:
    void write_flushed(std::string_view event, std::string_view payload_json) {
        thread_local std::string line;
        line.assign("{\"event\":");
        json::append_quoted(line, event);
        line += ",\"payload\":";
        line += payload_json;
        line += '}';
        std::lock_guard g(file_m_);
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

    int null_;
    FILE* file_ = std::fopen("/dev/null", "we");
    std::mutex file_m_;
    std::atomic<bool> per_line_{false}, seen_first_{false};
    std::atomic<Clock::rep> last_line_{0};
    app::LineWriter out_;
    app::EventLines lines_;
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> first_line_;
    bool exited_ = false;
};

Sink& sink() {
    static Sink* s = [] {
        auto* s = new Sink;
        events::set_app_handle(s);
        return s;
    }();
    return *s;
}

struct Phases {
    double resolve = 0, checks = 0, natives = 0, options = 0, spawn = 0, other = 0, total = 0;
    Clock::time_point spawned; // the start of the step that starts the game
    double ran = 0;            // from there until the exit event has been written
    double to_last_line = 0;   // from there until the game's last line was handed to the output
};

// One launch through the launch's own steps; the install step is replaced by
// reading the installed version from disk (the "resolve" phase).
Phases launch_once(const std::string& id, const std::string& account) {
    Phases p;
    auto t_total = Clock::now();
    sink().reset();
    const std::string vid = "1.21.1";
    auto steps = launch::launch_steps();
    for (auto& s : steps) {
        std::string name = s.name;
        auto run = s.run;
        s.run = [&p, name, run, vid](launch::RunContext& c) -> Status {
            auto t0 = Clock::now();
            if (name == "start the game") p.spawned = t0;
            Status st;
            if (name == "install") {
                auto v = mojang::resolve_version(vid);
                if (!v) return v.error();
                auto plan = mojang::plan_libraries(*v, mojang::libraries_dir());
                if (!plan) return plan.error();
                c.prepared = launch::PreparedLaunch{*v, plan->files, pbtest::system_java()};
            } else {
                st = run(c);
            }
            double d = ms_since(t0);
            if (name == "install") p.resolve += d;
            else if (name == "build the command line") p.natives += d; // natives unpacking is most of it
            else if (name == "resource packs and options") p.options += d;
            else if (name == "start the game") p.spawn += d;
            else if (name == "check not running" || name == "claim the instance" || name == "load settings and instance" ||
                     name == "sign in" || name == "graphics preference" || name == "offline skin")
                p.checks += d;
            else p.other += d;
            return st;
        };
    }
    auto st = launch::run_steps({id, account, std::nullopt}, steps);
    if (!st) {
        std::fprintf(stderr, "launch failed: %s\n", st.error().to_string().c_str());
        std::exit(1);
    }
    auto spawn_start = Clock::now();
    auto first = sink().wait_first_line();
    p.total = std::chrono::duration<double, std::milli>(first - t_total).count();
    p.spawn += std::max(0.0, std::chrono::duration<double, std::milli>(first - spawn_start).count());
    sink().wait_exit();
    sink().flush();
    p.ran = ms_since(p.spawned);
    p.to_last_line = std::chrono::duration<double, std::milli>(sink().last_line() - p.spawned).count();
    while (launch::running_contains(id)) ::usleep(1000);
    return p;
}

// The same command line started directly, output piped or to /dev/null.
platform::Child start_direct(const std::vector<std::string>& args, const std::filesystem::path& cwd, bool quiet) {
    platform::SpawnOptions o;
    o.args = args;
    o.cwd = cwd;
    if (quiet) o.out = o.err = platform::Stream::Null;
    auto c = platform::spawn(pbtest::system_java(), o);
    if (!c) std::exit(1);
    return std::move(*c);
}

// A run of the game with its output to /dev/null.
double direct_run_ms(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    auto t0 = Clock::now();
    auto c = start_direct(args, cwd, true);
    (void)c.wait_exit();
    return ms_since(t0);
}

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Cost {
    double wall = 0, cpu = 0;
};

// Writes `text` into a pipe from a thread while `read_all` reads the other end.
Cost through_pipe(const std::string& text, const std::function<void(platform::UniqueFd)>& read_all) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    platform::UniqueFd rd(fds[0]);
    auto t0 = Clock::now();
    double c0 = cpu_ms();
    std::thread writer([&text, fd = fds[1]] {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, std::min<size_t>(65536, text.size() - done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    read_all(std::move(rd));
    writer.join();
    return {ms_since(t0), cpu_ms() - c0};
}

// The pumps alone: the fake game's lines through pump_game_log beside a plain read.
void pumps_alone(unsigned lines) {
    std::string text;
    for (unsigned i = 0; i < lines; ++i) text += fmt::format("line {} of the fake game's output\n", i);
    auto plain = [](platform::UniqueFd fd) {
        char buf[65536];
        while (::read(fd.get(), buf, sizeof buf) > 0) {
        }
    };
    auto pumped = [](platform::UniqueFd fd) {
        launch::pump_game_log(std::move(fd), "bench", "0", "out");
        sink().flush();
    };
    std::vector<double> bw, bc, pw, pc, fw, fc;
    for (int i = 0; i < 7; ++i) {
        auto b = through_pipe(text, plain);
        auto p = through_pipe(text, pumped);
        sink().per_line(true);
        auto f = through_pipe(text, pumped);
        sink().per_line(false);
        bw.push_back(b.wall), bc.push_back(b.cpu), pw.push_back(p.wall), pc.push_back(p.cpu);
        fw.push_back(f.wall), fc.push_back(f.cpu);
    }
    auto row = [&](const char* what, const std::vector<double>& w, const std::vector<double>& c) {
        std::printf("  %-31s: %8.1f ms wall, %8.1f ms cpu (%.2f us cpu per line over the plain read, wall %.2fx)\n", what,
                    median(w), median(c), (median(c) - median(bc)) * 1e3 / lines, median(w) / median(bw));
    };
    std::printf("pumps alone, %u lines through a pipe (median of 7)\n", lines);
    std::printf("  plain read                     : %8.1f ms wall, %8.1f ms cpu\n", median(bw), median(bc));
    row("pump_game_log + line writer", pw, pc);
    row("pump_game_log + write per line", fw, fc);
}


// ---- through the command runner ------------------------------------------------

Json runner_call(int id, const std::string& cmd, Json args) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// Lines of the runner until one for which done() holds; that line.
Json read_until(pbbench::Child& runner, const std::function<bool(const Json&)>& done) {
    for (;;) {
        std::string line = runner.read_line();
        if (line.empty()) {
            std::fprintf(stderr, "the runner ended early\n");
            std::exit(1);
        }
        auto j = Json::parse(line, nullptr, false);
        if (j.is_object() && done(j)) return j;
    }
}

Json invoke(pbbench::Child& runner, int id, const std::string& cmd, Json args) {
    runner.send(runner_call(id, cmd, std::move(args)).dump());
    auto j = read_until(runner, [id](const Json& j) { return j.contains("id") && j["id"] == id; });
    if (!j.contains("ok")) {
        std::fprintf(stderr, "%s: %s\n", cmd.c_str(), j.dump().c_str());
        std::exit(1);
    }
    return j["ok"];
}

bool is_event(const Json& j, const char* name) { return j.value("event", "") == name; }

struct Installed {
    std::string id, account;
    std::vector<std::string> args; // the game's command line, as the launch builds it
    std::filesystem::path java, game_dir;
};

// launch_instance through the runner to the first game line, beside the same
// command line started directly; rounds in alternating order.
void through_runner(const Installed& in, pbbench::Child& runner, int rounds) {
    std::vector<double> ours, direct, diff;
    int id = 100;
    auto launch = [&] {
        auto t0 = Clock::now();
        runner.send(runner_call(++id, "launch_instance", {{"id", in.id}, {"accountId", in.account}}).dump());
        read_until(runner, [](const Json& j) { return is_event(j, "pb:game-log"); });
        ours.push_back(ms_since(t0));
        read_until(runner, [](const Json& j) { return is_event(j, "pb:game-exit"); });
        // Listed as running until its exit waiter has finished.
        while (!invoke(runner, ++id, "running_instances", Json::object()).empty()) ::usleep(1000);
    };
    auto plain = [&] {
        auto t0 = Clock::now();
        platform::SpawnOptions o;
        o.args = in.args;
        o.cwd = in.game_dir;
        auto c = platform::spawn(in.java, o);
        if (!c) std::exit(1);
        char ch;
        while (::read(c->out().get(), &ch, 1) == 1 && ch != '\n') {
        }
        direct.push_back(ms_since(t0));
        char buf[65536];
        while (::read(c->out().get(), buf, sizeof buf) > 0) {
        }
        (void)c->wait_exit();
    };
    launch(), plain(); // warm-up: page cache, the JVM's class data
    ours.clear(), direct.clear();
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) plain(), launch();
        else launch(), plain();
        diff.push_back(ours.back() - direct.back());
    }
    std::printf("launch to the first game line, %d paired rounds (order alternating); %s\n", rounds,
                pbbench::load_line().c_str());
    auto sec = [](std::vector<double> ms) { // ms_spread takes seconds
        for (auto& v : ms) v /= 1000;
        return pbbench::ms_spread(ms);
    };
    std::printf("  java started directly, same command line : %s\n", sec(direct).c_str());
    std::printf("  launch_instance through the runner        : %s\n", sec(ours).c_str());
    std::printf("  added by the launch (median of the pairs) : %s (goal <= 30 ms)\n", sec(diff).c_str());
    std::puts("  (the direct start does not: check the instance and account, sign in, check every game file and the\n"
              "  runtime, unpack natives, write options, hand the arguments over a pipe, pump the output into events)");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--pumps-only") {
        sink();
        pumps_alone(200000);
        return 0;
    }
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    sink();
    const auto& home = pbtest::home(); // the runner's data root and this process's
    pbbench::ServerProcess server({"game", "4000", "20", "fake-client"});
    Installed in;
    {
        std::vector<std::string> argv = {PB_CMD_RUNNER};
        for (const auto& a : server.runner_args()) argv.push_back(a);
        pbbench::Child runner(argv, {"PEBBLEHORN_HOME=" + home.string()});
        auto accounts = invoke(runner, 1, "add_offline_account", {{"username", "Steve"}});
        in.account = accounts["accounts"][0]["id"];
        auto made = invoke(runner, 2, "create_instance", {{"name", "Bench"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}});
        in.id = made["id"];
        invoke(runner, 3, "install_instance", {{"id", in.id}});
        in.game_dir = home / "instances" / in.id / ".minecraft";
        // The machine's JDK as the instance's Java: a real runtime, which
        // (unlike the fake one the services hand out) says its version in its
        // release file instead of being asked by starting it.
        in.java = pbtest::system_java();
        auto stored = invoke(runner, 4, "get_instance", {{"id", in.id}});
        stored["javaPath"] = in.java.string();
        invoke(runner, 5, "update_instance", {{"instance", stored}});
        pbtest::script_fake_game(in.game_dir, {"first line", std::nullopt, std::nullopt, std::nullopt, 0, 0, 0});
        auto instance = instances::load(in.id);
        auto version = mojang::resolve_version(*instance->versionId);
        auto plan = mojang::plan_libraries(*version, mojang::libraries_dir());
        auto store = accounts::load_store();
        const auto& a = store.accounts.front();
        auto cmd = launch::build_args(*instance, accounts::GameSession{a.username, a.uuid, "0", "legacy", "0"},
                                      launch::PreparedLaunch{*version, plan->files, in.java}, Settings{}, std::nullopt);
        if (!cmd) return std::fprintf(stderr, "%s\n", cmd.error().to_string().c_str()), 1;
        in.args = cmd->args;
        through_runner(in, runner, rounds);
    }

    // The pumps, in this process, on the same instance with the machine's Java.
    auto instance = *instances::load(in.id);
    auto store = accounts::load_store();
    std::string account = store.accounts.front().id;
    auto game_dir = in.game_dir;
    auto prepared = launch::PreparedLaunch{*mojang::resolve_version(*instance.versionId),
                                           mojang::plan_libraries(*mojang::resolve_version(*instance.versionId),
                                                                  mojang::libraries_dir())->files,
                                           pbtest::system_java()};
    auto cmd = launch::build_args(instance, accounts::GameSession{"Steve", store.accounts.front().uuid, "0", "legacy", "0"},
                                  prepared, Settings{}, std::nullopt);

    const unsigned lines = 200000;
    pbtest::script_fake_game(game_dir, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, lines, 0, 0});
    // The game's run time: from its start until it has ended (output to
    // /dev/null) or until its exit event has been written (through the pumps);
    // the launch's own steps before the start are the launch overhead above.
    // Each pumped run beside the direct run just before it (the machine's load
    // changes less between the two than over the whole series): the median of
    // those ratios, and the fastest runs (least disturbed) beside each other.
    const int long_runs = 11;
    std::vector<double> quiet, pumped, last_line, per_line, with_launch, ratio, last_ratio, per_line_ratio;
    for (int i = 0; i < long_runs; ++i) {
        quiet.push_back(direct_run_ms(cmd->args, game_dir));
        auto t0 = Clock::now();
        auto p = launch_once(instance.id, account);
        pumped.push_back(p.ran), last_line.push_back(p.to_last_line), with_launch.push_back(ms_since(t0));
        sink().per_line(true);
        per_line.push_back(launch_once(instance.id, account).ran);
        sink().per_line(false);
        ratio.push_back(p.ran / quiet.back()), last_ratio.push_back(p.to_last_line / quiet.back());
        per_line_ratio.push_back(per_line.back() / quiet.back());
    }
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto row = [&](const char* what, const std::vector<double>& v, const std::vector<double>& r) {
        std::printf("  %-46s: %8.1f ms median, %8.1f ms fastest (%.2fx median of pairs, %.2fx fastest)\n", what, median(v),
                    least(v), median(r), least(v) / least(quiet));
    };
    std::printf("game printing %u lines, from its start (%d runs each; goal: through pumps/events within 1.2x)\n", lines,
                long_runs);
    std::printf("  %-46s: %8.1f ms median, %8.1f ms fastest\n", "output to /dev/null, to its end", median(quiet),
                least(quiet));
    row("through pumps/events, to the exit event written", pumped, ratio);
    row("  to its last line", last_line, last_ratio);
    row("  with each line written on its own", per_line, per_line_ratio);
    std::printf("  %-46s: %8.1f ms median\n", "  from the launch command (adds its own steps)", median(with_launch));
    pumps_alone(lines);
    return 0;
}
