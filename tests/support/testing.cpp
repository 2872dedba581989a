/*
 * Implements the shared test helpers: environment variables, folder listings, fixtures, digests,
 * and the one-shot runner driver run_cmd_lines. That driver starts the runner with its environment
 * and working folder, writes every input line, closes its input and collects both output streams
 * until they close, into a RunResult. On Windows it goes through the process layer with one reader
 * thread per stream; elsewhere it uses posix_spawn and a single poll loop. In both, a runner still
 * alive after kRunnerDeadline is killed and a note is appended to its stderr text. run_cmd and
 * call_cmd build those lines from JSON objects and pick replies out with RunResult::reply.
 */
#include "support/testing.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "paths/trash.hpp"
#ifdef _WIN32
#include "platform/process.hpp"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace pbtest {

namespace {
// The longest a single run_cmd_lines waits for the runner, on both systems.
constexpr std::chrono::seconds kRunnerDeadline{180};

// A test program ends only once the folders its tests moved to the trash are
// purged. Ending with a purge under way, its thread still in the file system
// while the program's static objects are destroyed, now and then left the
// program hanging after its last test under Wine.
class PurgesEnd : public ::testing::Environment {
    void TearDown() override { pb::wait_for_purges(); }
};
// Registered at static initialisation, before any test runs; googletest owns the environment from
// then on.
[[maybe_unused]] auto* const kPurgesEnd = ::testing::AddGlobalTestEnvironment(new PurgesEnd);
} // namespace

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The wide environment, which the product reads (the narrow one would
    // take the text in the code page).
    ::_wputenv_s(pb::fs::path_from_utf8(name).c_str(), pb::fs::path_from_utf8(value).c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void set_env(const std::string& name, const fs::path& value) { set_env(name, pb::fs::path_to_utf8(value)); }

void unset_env(const std::string& name) {
#ifdef _WIN32
    ::_wputenv_s(pb::fs::path_from_utf8(name).c_str(), L"");
#else
    ::unsetenv(name.c_str());
#endif
}

pb::Json invocation(int id, const std::string& cmd, pb::Json args) {
    return pb::Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Throws when the folder cannot be listed.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(pb::fs::path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

bool make_fifo(const fs::path& p) {
#ifdef _WIN32
    (void)p;
    return false;
#else
    // Fails when anything already exists at p.
    return ::mkfifo(p.c_str(), 0644) == 0;
#endif
}

std::optional<std::string> no_symlinks() {
    // Probed once per test program; the temporary folder, link and all, is removed when the lambda
    // returns.
    static const std::optional<std::string> why = [] {
        TempDir dir;
        std::error_code ec;
        fs::create_symlink("target", dir / "link", ec);
        return ec ? std::optional<std::string>("no symbolic link can be made here: " + ec.message()) : std::nullopt;
    }();
    return why;
}

std::vector<std::string> front_end_sources() {
    std::vector<std::string> texts;
    for (const auto& e : fs::recursive_directory_iterator(PB_SOURCE_DIR "/frontend/src")) {
        auto name = e.path().filename().string();
        // Files whose name holds ".test." are skipped, and only .ts and .tsx are read.
        if (!e.is_regular_file() || name.find(".test.") != std::string::npos) continue;
        if (e.path().extension() != ".ts" && e.path().extension() != ".tsx") continue;
        texts.push_back(read_file(e.path()));
    }
    // An empty result throws instead of letting the checks pass over nothing.
    if (texts.empty()) throw std::runtime_error("no front-end sources in " PB_SOURCE_DIR "/frontend/src");
    return texts;
}

fs::path fixture(const std::string& rel) {
    fs::path p = fs::path(PB_FIXTURES_DIR) / rel;
    std::error_code ec;
    // A missing file stops the test at once with its name: going on with an
    // empty text would fail somewhere far from the cause, or not at all.
    if (!fs::exists(p, ec)) throw std::runtime_error("missing test fixture: " + p.string());
    return p;
}

// The first line with that id; the pointer stays valid only while this RunResult and its lines are
// left unchanged.
const pb::Json* RunResult::reply(int id) const {
    for (const auto& l : lines)
        if (l.contains("id") && l["id"] == id) return &l;
    return nullptr;
}

std::vector<pb::Json> RunResult::events(const std::string& name) const {
    std::vector<pb::Json> out;
    for (const auto& l : lines)
        if (l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
    return out;
}

RunResult run_cmd(const RunnerOptions& opts, const std::vector<pb::Json>& invocations) {
    std::vector<std::string> lines;
    for (const auto& inv : invocations) lines.push_back(pb::json::compact(inv));
    return run_cmd_lines(opts, lines);
}

namespace {

// The same rules as the session's reader, except that a last line without a newline is kept here.
std::vector<pb::Json> parse_lines(const std::string& text) {
    std::vector<pb::Json> lines;
    std::istringstream ls(text);
    std::string line;
    while (std::getline(ls, line)) {
        if (line.empty()) continue;
        auto j = pb::json::parse_strict(line);
        if (j) lines.push_back(*j);
        else lines.push_back(pb::Json({{"unparsed", line}}));
    }
    return lines;
}

} // namespace

#ifdef _WIN32
// Windows: the runner started through the process layer, its input fed and
// its two streams read on threads of their own.
RunResult run_cmd_lines(const RunnerOptions& opts, const std::vector<std::string>& lines) {
    pb::platform::SpawnOptions o;
    o.args = opts.extra_args;
    if (!opts.home.empty()) o.env_set.emplace_back("PEBBLEHORN_HOME", opts.home.string());
    for (const auto& [k, v] : opts.env) o.env_set.emplace_back(k, v);
    if (!opts.cwd.empty()) o.cwd = opts.cwd;
    o.in = pb::platform::Stream::Pipe;
    auto child = pb::platform::spawn(opts.binary.empty() ? fs::path(PB_CMD_RUNNER) : opts.binary, o);
    if (!child) throw std::runtime_error("starting pebblehorn-cmd: " + child.error().to_string());
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    // Reads until end of file or a read error.
    auto drain = [](const pb::platform::UniqueFd& pipe, std::string& into) {
        char buf[65536];
        for (;;) {
            auto n = pb::fs::read_some(pipe, buf, sizeof buf);
            if (!n || *n == 0) return;
            into.append(buf, *n);
        }
    };
    std::string out_text, err_text;
    // Both streams are read while the input is fed, so a runner filling one pipe never stalls the
    // feeding.
    std::thread out_reader(drain, std::cref(child->out()), std::ref(out_text));
    std::thread err_reader(drain, std::cref(child->err()), std::ref(err_text));
    (void)child->feed_stdin(input, kRunnerDeadline);
    auto st = child->wait_exit(kRunnerDeadline);
    const bool hung = st && !st->has_value();
    if (hung) {
        (void)child->send_signal(9, /*whole_session=*/true);
        st = child->wait_exit();
    }
    out_reader.join();
    err_reader.join();
    RunResult res;
    // The runner's standard error is a text stream, which ends its lines
    // with "\r\n" on Windows; the tests compare lines.
    for (size_t i = 0; i < err_text.size(); ++i)
        if (!(err_text[i] == '\r' && i + 1 < err_text.size() && err_text[i + 1] == '\n'))
            res.stderr_text += err_text[i];
    if (hung)
        res.stderr_text += "[pbtest] pebblehorn-cmd did not end within " +
                           std::to_string(kRunnerDeadline.count()) + " s and was killed\n";
    // Only the exit code is taken here, with no mapping of signals.
    res.exit_code = st && st->has_value() ? (*st)->code : -1;
    res.lines = parse_lines(out_text);
    return res;
}
#else
namespace {

// The child's ends are closed in spawn_runner once it has started.
struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1; // the parent's ends
};

Spawned spawn_runner(const RunnerOptions& opts) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the runner; the copies made on 0, 1 and 2 do not
    // carry the flag, so only those reach it.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");

    std::vector<std::string> args = {opts.binary.empty() ? std::string(PB_CMD_RUNNER) : opts.binary.string()};
    args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    // This program's environment, then PEBBLEHORN_HOME, then opts.env, each later one replacing an
    // earlier value of the same name; entries without '=' are left out.
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        auto eq = s.find('=');
        if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    if (!opts.home.empty()) env["PEBBLEHORN_HOME"] = opts.home.string();
    for (auto& [k, v] : opts.env) env[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A runner that ends before reading all its input must not kill the test
    // with SIGPIPE; the runner itself keeps the default disposition.
    static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipe_ignored;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default in the
    // runner only.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
    pid_t pid;
    // posix_spawn, not posix_spawnp: argv[0] is used as a path, with no PATH search.
    if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("spawn pebblehorn-cmd");
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return {pid, in[1], out[0], err[0]};

}

} // namespace

RunResult run_cmd_lines(const RunnerOptions& opts, const std::vector<std::string>& lines) {
    auto sp = spawn_runner(opts);
    pid_t pid = sp.pid;
    // Laid out like pipe pairs, so in[1], out[0] and err[0] are the parent's ends.
    int in[2] = {-1, sp.in}, out[2] = {sp.out, -1}, err[2] = {sp.err, -1};

    std::string input;
    for (const auto& l : lines) input += l + "\n";

    std::string out_text, err_text;
    size_t written = 0;
    bool in_open = true;
    // With nothing to send the input closes at once and the runner sees end of file straight away.
    if (input.empty()) {
        ::close(in[1]);
        in_open = false;
    }
    bool out_open = true, err_open = true;
    // A runner that hangs fails the test with a clear note instead of holding
    // it until the test driver's own time-out.
    const auto deadline = std::chrono::steady_clock::now() + kRunnerDeadline;
    bool hung = false;
    while (out_open || err_open) {
        // Checked each turn; poll's one-second wait keeps the overshoot to about a second.
        if (std::chrono::steady_clock::now() > deadline) {
            hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        int io = -1, oo = -1, eo = -1;
        if (in_open) { fds[n] = {in[1], POLLOUT, 0}; io = n++; }
        if (out_open) { fds[n] = {out[0], POLLIN, 0}; oo = n++; }
        if (err_open) { fds[n] = {err[0], POLLIN, 0}; eo = n++; }
        // A time-out or a failed poll (an interrupt too) goes round again so the deadline check
        // runs.
        if (::poll(fds, n, 1000) <= 0) continue;
        char buf[65536];
        if (io >= 0 && fds[io].revents) {
            ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A failed write, e.g. to a runner that has closed its input, ends feeding as a full
            // write does.
            if (w < 0 || written == input.size()) {
                ::close(in[1]);
                in_open = false;
            }
        }
        if (oo >= 0 && fds[oo].revents) {
            ssize_t r = ::read(out[0], buf, sizeof buf);
            if (r > 0) out_text.append(buf, static_cast<size_t>(r));
            else { ::close(out[0]); out_open = false; }
        }
        if (eo >= 0 && fds[eo].revents) {
            ssize_t r = ::read(err[0], buf, sizeof buf);
            if (r > 0) err_text.append(buf, static_cast<size_t>(r));
            else { ::close(err[0]); err_open = false; }
        }
    }
    // Left open only when the deadline broke the loop.
    if (in_open) ::close(in[1]);
    if (out_open) ::close(out[0]);
    if (err_open) ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    RunResult res;
    res.stderr_text = err_text;
    if (hung)
        res.stderr_text += "[pbtest] pebblehorn-cmd did not end within " +
                           std::to_string(kRunnerDeadline.count()) + " s and was killed\n";
    // Same rule as RunnerSession::finish: SIGKILL gives 137.
    res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    res.lines = parse_lines(out_text);
    return res;
}

#endif

pb::Json call_cmd(const RunnerOptions& opts, const std::string& cmd, const pb::Json& args) {
    // The single invocation always has id 1; without its reply the stderr text and exit code come
    // back for the test to show.
    auto r = run_cmd(opts, {pb::Json({{"id", 1}, {"cmd", cmd}, {"args", args}})});
    if (auto* rep = r.reply(1)) return *rep;
    return pb::Json({{"missing", true}, {"stderr", r.stderr_text}, {"exit", r.exit_code}});
}

namespace {
// Each byte becomes two lower-case hex digits, high half first: 0xAB gives "ab".
std::string digest_hex(const std::string& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}
} // namespace

// 40 hex digits for SHA-1, 128 for SHA-512.
std::string sha1_of(const std::string& data) { return digest_hex(data, EVP_sha1()); }
std::string sha512_of(const std::string& data) { return digest_hex(data, EVP_sha512()); }

} // namespace pbtest
