/*
 * Helpers the benchmarks share: timing and summaries of samples, measured child programs, the
 * HTTPS server process, curl and sha1sum baselines, strace counts and a stat loop. Child starts
 * every program through PB_BENCH_SPAWN, which writes the program's exit code, processor time and
 * peak memory into a per-child usage file that finish() reads back after reaping. If
 * sample_anonymous_memory was on when a Child was built, a thread also polls the program's
 * anonymous memory. ServerProcess wraps a Child running PB_BENCH_SERVER and reads its first line
 * for port and CA; each log or clear_log then sends one line and reads exactly one reply.
 */
#include "support/bench.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/json.hpp"

// The process's own environment, copied for each child before the overrides are applied.
extern char** environ;

namespace pbbench {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes a copy to sort; for an even count it picks the upper middle value, e.g. {1,2,3,4} gives
// index 2, so 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds in, milliseconds out with the range, e.g. {0.010, 0.012, 0.020} gives "12.00 ms
// (10.00-20.00)".
std::string ms_spread(const std::vector<double>& s) {
    if (s.empty()) return "-";
    auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    return fmt::format("{:.2f} ms ({:.2f}-{:.2f})", median(s) * 1000, *lo * 1000, *hi * 1000);
}

// User plus system seconds of this process; the two microsecond parts are summed before dividing.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// hardware_concurrency may answer 0; at least 1 is kept, since sha1sum_shapes divides by it.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::string load_line() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return fmt::format("load average {} {} {} on {} cores", a, b, c, cores());
}

// One draw gives 8 bytes; the last chunk copies only what is left, so n = 10 takes two draws and
// copies 2 bytes from the second.
std::string random_bytes(size_t n, std::mt19937_64& rng) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = rng();
        std::memcpy(&s[i], &v, std::min<size_t>(8, n - i));
    }
    return s;
}

namespace {

// Figures of the pb_bench_spawn wrapper as wait4 saw them; a status of -1 means it did not exit
// normally. finish() replaces status, cpu and peak with the program's own.
Usage usage_of(int status, const rusage& ru, Clock::time_point started) {
    Usage u;
    u.wall = seconds_since(started);
    u.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.peak_kib = ru.ru_maxrss;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

} // namespace

namespace {

// Read only when a Child is constructed, so switching it affects children started afterwards.
std::atomic<bool> g_sample_memory{false};

// "Anonymous:" of /proc/PID/smaps_rollup in KiB; -1 when it cannot be read.
long anonymous_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    // Skips the rest of each line whose key differs; a file that cannot be opened (the process has
    // gone) yields -1.
    while (in >> key) {
        if (key == "Anonymous:" && in >> value) return value;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

} // namespace

void sample_anonymous_memory(bool on) { g_sample_memory.store(on); }

namespace {

// The first child of pid, once it has one (pb_bench_spawn's program); 0 if it ended first.
int first_child(int pid) {
    // The wrapper's main-thread children list, polled every 200 µs until the wrapper has forked;
    // once the file cannot be opened the wrapper has ended.
    auto file = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    for (;;) {
        std::ifstream in(file);
        if (!in) return 0;
        int child = 0;
        if (in >> child) return child;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::string usage_file() {
    // The pid keeps concurrent benchmark processes apart, the atomic counter the Children of one
    // process.
    static std::atomic<int> n{0};
    return fmt::format("/tmp/pb-bench-usage-{}-{}", ::getpid(), n++);
}

} // namespace

Child::Child(const std::vector<std::string>& program, const std::vector<std::string>& env, const std::string& stdout_file)
    : usage_file_(usage_file()) {
    // Started from pb_bench_spawn, whose wait4 gives the program's own CPU time and peak.
    std::vector<std::string> argv = {PB_BENCH_SPAWN, usage_file_};
    // Matches pb_bench_spawn's argument order: FILE, then PROGRAM and its arguments.
    argv.insert(argv.end(), program.begin(), program.end());
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; the dup2 copies onto 0 and 1 do
    // not carry the flag, so those stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& e : env) {
        // The name keeps its '=', so "A=1" removes only an inherited "A=..." and not "AB=...",
        // then adds the override.
        auto name = e.substr(0, e.find('=') + 1);
        envs.erase(std::remove_if(envs.begin(), envs.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }),
                   envs.end());
        envs.push_back(e);
    }
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    // Taken before fork, so the wall time includes starting the wrapper and the program.
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    // In the child, execve tries the path as given and execvpe then searches PATH for bare names
    // such as "curl"; 127 if neither runs.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        if (stdout_file.empty()) ::dup2(out[1], 1);
        else {
            int fd = ::open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
        }
        ::execve(av[0], av.data(), ev.data());
        ::execvpe(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of the child's input and the read end of its output.
    in_ = in[1];
    out_ = out[0];
    // pid_ is the wrapper, so the sampler first finds its child and then keeps the highest
    // reading, every 2 ms, until finish() stops it.
    if (g_sample_memory.load()) {
        sampling_ = true;
        sampler_ = std::thread([this, wrapper = pid_] {
            int pid = first_child(wrapper);
            while (pid > 0 && sampling_.load()) {
                long kib = anonymous_kib(pid);
                if (kib > peak_anon_kib_.load()) peak_anon_kib_.store(kib);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
}

// SIGTERM goes to the wrapper, whose handler passes it on to the program; finish() then reaps and
// clears pid_.
Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        finish();
    }
}

// Appends the newline and loops over partial writes, retrying on EINTR; a failed or empty write
// throws.
void Child::send(const std::string& line) {
    std::string s = line + "\n";
    for (size_t off = 0; off < s.size();) {
        ssize_t w = ::write(in_, s.data() + off, s.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("writing to a child");
        off += static_cast<size_t>(w);
    }
}

// Lines are cut from pending_ without their newline; at end of output the unterminated rest is
// returned, an empty string once nothing is left, which callers take as the child having ended.
std::string Child::read_line() {
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::exchange(pending_, "");
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Closing the input first lets programs that read until end of input (the server, the runner)
// exit, so wait4 can return.
Usage Child::finish() {
    if (in_ >= 0) ::close(in_), in_ = -1;
    int status = 0;
    rusage ru{};
    while (::wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (out_ >= 0) ::close(out_), out_ = -1;
    Usage u = usage_of(status, ru, started_);
    // The program's own figures, as its small parent saw them.
    {
        std::ifstream in(usage_file_);
        double user = 0, sys = 0;
        long peak = 0;
        int code = -1;
        // A missing or short usage file marks the run failed with status -1, keeping the wrapper's
        // wall time.
        if (in >> code >> user >> sys >> peak) u.status = code, u.cpu = user + sys, u.peak_kib = peak;
        else u.status = -1;
    }
    ::unlink(usage_file_.c_str());
    // Joined after the program has been reaped, so the sampler has seen it end or been told to
    // stop.
    if (sampler_.joinable()) {
        sampling_ = false;
        sampler_.join();
        u.peak_anon_kib = peak_anon_kib_.load();
    }
    return u;
}

// No environment overrides; output goes to the pipe unless stdout_file names a file.
Usage run(const std::vector<std::string>& argv, const std::string& stdout_file) {
    Child c(argv, {}, stdout_file);
    return c.finish();
}

Usage run_shell(const std::string& command) { return run({"/bin/sh", "-c", command}); }

ServerProcess::ServerProcess(const std::vector<std::string>& args)
    : child_([&] {
          std::vector<std::string> argv = {PB_BENCH_SERVER};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
      }()) {
    // Blocks until the server prints {"port":N,"ca":"FILE"}.
    auto first = child_.read_line();
    auto j = pb::Json::parse(first);
    port_ = j.at("port").get<int>();
    ca_ = j.at("ca").get<std::string>();
}

pb::net::TestRouting ServerProcess::routing() const { return {ca_, {"::127.0.0.1:" + std::to_string(port_)}}; }

std::vector<std::string> ServerProcess::runner_args() const {
    return {"--ca", ca_, "--connect-to", "::127.0.0.1:" + std::to_string(port_)};
}

std::vector<ServerProcess::Logged> ServerProcess::log() {
    child_.send("log");
    auto j = pb::Json::parse(child_.read_line());
    std::vector<Logged> out;
    for (const auto& r : j) out.push_back({r.at(0).get<std::string>(), r.at(1).get<int>()});
    return out;
}

// The "ok" reply is read so the next read_line gets the next answer rather than this one.
void ServerProcess::clear_log() {
    child_.send("clear");
    (void)child_.read_line();
}

void write_curl_list(const std::vector<UrlFile>& files, const fs::path& list_file) {
    std::ofstream out(list_file);
    // curl config format: one url and output pair per file, read with -K.
    for (const auto& f : files) out << "url = \"" << f.url << "\"\noutput = \"" << f.dest.string() << "\"\n";
}

// --fail turns HTTP errors into a nonzero exit; --create-dirs makes the output folders.
std::vector<std::string> curl_argv(const ServerProcess& server, const fs::path& list_file, int parallel) {
    return {"curl", "-s", "--no-progress-meter", "--fail", "--create-dirs", "--parallel", "--parallel-max",
            std::to_string(parallel), "--cacert", server.ca_file(), "--connect-to",
            "::127.0.0.1:" + std::to_string(server.port()), "-K", list_file.string()};
}

Usage curl_fetch(const ServerProcess& server, const std::vector<UrlFile>& files, const fs::path& list_file, int parallel) {
    write_curl_list(files, list_file);
    return run(curl_argv(server, list_file, parallel));
}

Usage curl_fetch_fresh(const ServerProcess& server, const std::vector<UrlFile>& files, const fs::path& dest_root,
                       const fs::path& list_file) {
    // Removed and flushed so every file is fetched afresh and earlier writes are not flushed
    // during the measured fetch.
    fs::remove_all(dest_root);
    ::sync();
    auto u = curl_fetch(server, files, list_file);
    if (u.status != 0) std::fprintf(stderr, "curl exited with %d\n", u.status);
    return u;
}

std::vector<ShapeUsage> sha1sum_shapes(const std::vector<fs::path>& files, const fs::path& scratch) {
    auto list = scratch / "sha1sum-files.txt";
    {
        std::ofstream out(list, std::ios::binary);
        // NUL-separated so xargs -0 passes names with spaces intact.
        for (const auto& f : files) out << f.string() << '\0';
    }
    unsigned n = cores();
    // Ceiling division: 1000 files on 8 cores gives 125 per process.
    size_t per_core = (files.size() + n - 1) / n;
    std::vector<std::pair<std::string, std::string>> shapes = {
        {"sha1sum (one process)", "xargs -0 sha1sum"},
        {fmt::format("xargs -P{} -n{} sha1sum", n, per_core), fmt::format("xargs -0 -P{} -n{} sha1sum", n, per_core)},
        {"xargs -P16 -n64 sha1sum", "xargs -0 -P16 -n64 sha1sum"},
    };
    std::vector<ShapeUsage> out;
    for (const auto& [name, cmd] : shapes) {
        auto u = run_shell(cmd + " < '" + list.string() + "' > /dev/null");
        if (u.status != 0) std::fprintf(stderr, "%s exited with %d\n", name.c_str(), u.status);
        out.push_back({name, u});
    }
    return out;
}

std::vector<std::string> strace_stat_prefix(const fs::path& out) {
    // -c writes a summary table, -f follows children, and %%stat selects every stat-family call.
    return {"strace", "-f", "-qq", "-c", "-e", "trace=%%stat", "-o", out.string()};
}

bool have_strace() { return run_shell("command -v strace > /dev/null").status == 0; }

std::pair<long, long> stat_family_calls(const fs::path& summary) {
    std::ifstream in(summary);
    long calls = 0, errors = 0;
    for (std::string line; std::getline(in, line);) {
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        std::istringstream row(line);
        std::vector<std::string> cols;
        for (std::string c; row >> c;) cols.push_back(c);
        // Data rows start with a digit; five columns without an errors count, six with one. "45.00
        // 0.001 2 500 12 newfstatat" adds 500 calls and 12 errors.
        if (cols.size() < 5 || cols.back() == "total" || !std::isdigit(static_cast<unsigned char>(cols[0][0]))) continue;
        calls += std::stol(cols[3]);
        if (cols.size() == 6) errors += std::stol(cols[4]);
    }
    return {calls, errors};
}

double stat_loop(const std::vector<std::string>& paths, unsigned threads) {
    std::atomic<size_t> ok{0};
    auto part = [&](unsigned t) {
        size_t mine = 0;
        struct stat st;
        // Contiguous slices: 10 paths on 3 threads give [0,3), [3,6), [6,10); slice 0 runs on the
        // calling thread.
        for (size_t i = paths.size() * t / threads, end = paths.size() * (t + 1) / threads; i < end; ++i)
            mine += ::stat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
        ok += mine;
    };
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(part, t);
    part(0);
    for (auto& th : pool) th.join();
    double s = seconds_since(t0);
    // Only regular files that stat finds count; the returned wall seconds are kept even when some
    // are missing.
    if (ok != paths.size()) std::fprintf(stderr, "stat loop: %zu of %zu present\n", ok.load(), paths.size());
    return s;
}

} // namespace pbbench
