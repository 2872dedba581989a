#pragma once
// Shared pieces of the benchmarks: timing and spreads, child processes
// measured with their CPU time and peak memory, the loopback HTTPS server
// run as a process of its own, and the standard tools the figures are
// compared with (curl --parallel, sha1sum, a stat loop).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "net/net.hpp"

namespace pbbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t);
double median(std::vector<double> v);
// "12.34 ms (8.10-15.00)": the median and the range of the rounds, in ms.
std::string ms_spread(const std::vector<double>& seconds);
// Processor time of this process so far (user + system), in seconds.
double cpu_seconds();
// The cores this process may use, and the load averages as /proc shows them.
unsigned cores();
std::string load_line();

std::string random_bytes(size_t n, std::mt19937_64& rng);

// What a finished child process cost.
struct Usage {
    double wall = 0;   // seconds
    double cpu = 0;    // user + system seconds, its waited-for children included
    long peak_kib = 0; // peak resident set
    // Peak anonymous memory (what the process allocated itself, without the
    // pages of its program and libraries), sampled every 2 ms while
    // memory sampling is on; 0 otherwise.
    long peak_anon_kib = 0;
    int status = -1; // exit code, or -1
};

// While on, children started afterwards have their anonymous memory sampled.
void sample_anonymous_memory(bool on);

// A child process with its standard input and output on pipes, started
// through pb_bench_spawn so that its CPU time and peak memory are its own
// (not the benchmark's, whatever this process holds).
class Child {
public:
    // env entries "NAME=value" are added to this process's environment.
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& stdout_file = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void send(const std::string& line); // a newline is added
    // The next line of its output (without the newline); "" at its end.
    std::string read_line();
    // Closes its input and waits for it to end.
    Usage finish();

private:
    std::string usage_file_;
    int pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string pending_;
    Clock::time_point started_;
    std::thread sampler_;
    std::atomic<bool> sampling_{false};
    std::atomic<long> peak_anon_kib_{0};
};

// Runs argv to its end, its output to stdout_file (default /dev/null).
Usage run(const std::vector<std::string>& argv, const std::string& stdout_file = "/dev/null");
// The same through /bin/sh -c.
Usage run_shell(const std::string& command);

// build/bench/pb_bench_server, started with the given arguments; ends when
// this object goes.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args);
    int port() const { return port_; }
    const std::string& ca_file() const { return ca_; }
    pb::net::TestRouting routing() const;
    std::vector<std::string> runner_args() const;
    // Every request since the last clear: "https://HOST/PATH" and the client's port.
    struct Logged {
        std::string url;
        int remote_port = 0;
    };
    std::vector<Logged> log();
    void clear_log();

private:
    Child child_;
    int port_ = 0;
    std::string ca_;
};

struct UrlFile {
    std::string url;
    fs::path dest;
};
// curl's config file for the list, and its command line for that file.
void write_curl_list(const std::vector<UrlFile>& files, const fs::path& list_file);
std::vector<std::string> curl_argv(const ServerProcess& server, const fs::path& list_file, int parallel = 16);
// curl --parallel --parallel-max N over the list against the server; dest
// paths are taken as they are.
Usage curl_fetch(const ServerProcess& server, const std::vector<UrlFile>& files, const fs::path& list_file,
                 int parallel = 16);
// The same into an emptied folder (every dest under it), after a sync; a
// failure is said on stderr.
Usage curl_fetch_fresh(const ServerProcess& server, const std::vector<UrlFile>& files, const fs::path& dest_root,
                       const fs::path& list_file);

// sha1sum over the files in the shapes a person would try: one process, one
// process per core with the files split evenly, and xargs -P16 -n64.
struct ShapeUsage {
    std::string shape;
    Usage usage;
};
std::vector<ShapeUsage> sha1sum_shapes(const std::vector<fs::path>& files, const fs::path& scratch);

// strace -f -c over the stat family, its summary into out: put before a command.
std::vector<std::string> strace_stat_prefix(const fs::path& out);
bool have_strace();
// The summary's calls and failing calls, summed over its rows.
std::pair<long, long> stat_family_calls(const fs::path& summary);

// stat() of every path and S_ISREG, split over threads (started inside the
// timing); returns seconds.
double stat_loop(const std::vector<std::string>& paths, unsigned threads);

} // namespace pbbench
