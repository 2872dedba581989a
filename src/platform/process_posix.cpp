/*
 * Starts and manages child processes on POSIX systems through pidfds. spawn rejects NUL bytes,
 * makes close-on-exec pipes, merges the environment and calls posix_spawn in a new session, then
 * opens the pidfd that wait_exit polls and send_signal targets. Both of those take one
 * process-wide lock, so a whole-session signal never reaches a session id after its leader is
 * reaped. feed_stdin writes without blocking while SIGPIPE is blocked. capture polls both output
 * pipes and the pidfd until the child exits or the deadline passes, drains what is left, and
 * bounds each stream through keep_output.
 */
#include "platform/process.hpp"
#include "platform/process_output.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pb::platform {

// The fcntl result is ignored, so a refused size leaves the pipe at its current capacity.
void widen_pipe(const UniqueFd& pipe, int bytes) { (void)::fcntl(pipe.get(), F_SETPIPE_SZ, bytes); }

namespace {

using Clock = std::chrono::steady_clock;

// Called through syscall(2): this C library's header declares them without C linkage.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Waiting and reaping share this lock with whole-session signals, so a
// session id is never signalled after its leader has been reaped.
std::mutex& reap_lock() {
    static std::mutex m;
    return m;
}

// Clamped to 0..2^30 ms: a passed deadline gives 0, so poll only checks, and a far one still fits
// poll's int timeout.
int millis_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// A status that is neither an exit nor a signal death keeps code -1 and signal 0.
ExitStatus decode(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

// The first entry of each name in environ wins; a set pair replaces a name in place, and new names
// follow in set order. Example: PATH=a, HOME=b with {HOME,c},{X,1} gives PATH=a, HOME=c, X=1.
std::vector<std::string> build_env(const std::vector<std::pair<std::string, std::string>>& set) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        std::string key(kv.substr(0, eq));
        if (vars.emplace(key, std::string(kv)).second) order.push_back(key);
    }
    for (const auto& [k, v] : set) {
        if (vars.insert_or_assign(k, k + "=" + v).second) order.push_back(k);
    }
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const auto& k : order) out.push_back(vars[k]);
    return out;
}

struct Pipes {
    UniqueFd parent, child;
};

// Both ends are close-on-exec; the child's end reaches the child only through the dup2 file
// action, whose copy on 0, 1 or 2 does not keep that flag.
Result<Pipes> make_pipe(bool parent_reads) {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return Error::from_errno(errno);
    Pipes p;
    p.parent.reset(parent_reads ? fd[0] : fd[1]);
    p.child.reset(parent_reads ? fd[1] : fd[0]);
    return p;
}

} // namespace

// The source's pid becomes -1, so its destructor neither kills nor waits for the moved child.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)), in_(std::move(o.in_)), out_(std::move(o.out_)),
      err_(std::move(o.err_)), reaped_(o.reaped_.load()), status_(o.status_) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this == &o) return *this;
    this->~Child();
    new (this) Child(std::move(o));
    return *this;
}

Child::~Child() {
    // Default, moved-from and reaped handles have nothing to end; otherwise the whole session is
    // killed and the call blocks until the child is reaped.
    if (pid_ <= 0 || reaped_.load()) return;
    (void)send_signal(SIGKILL, true);
    (void)wait_exit();
}

Result<std::optional<ExitStatus>> Child::wait_exit(std::optional<std::chrono::milliseconds> limit) {
    if (pid_ <= 0) return Error("no child process");
    if (reaped_.load()) return std::optional<ExitStatus>(status_);
    auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    for (;;) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        // The pidfd turns readable when the child ends; without a limit poll waits with -1, that
        // is, indefinitely.
        int n = ::poll(&p, 1, limit ? millis_left(deadline) : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::from_errno(errno);
        if (n == 0) return std::optional<ExitStatus>();
        break;
    }
    // Reaping under the lock means a concurrent send_signal either signals before this point or
    // sees reaped_ set.
    std::lock_guard g(reap_lock());
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid_) return Error::from_errno(errno);
    status_ = decode(status);
    reaped_.store(true);
    return std::optional<ExitStatus>(status_);
}

Status Child::kill(bool whole_session) { return send_signal(SIGKILL, whole_session); }

Status Child::send_signal(int sig, bool whole_session) {
    if (pid_ <= 0) return Error("no child process");
    std::lock_guard g(reap_lock());
    if (reaped_.load()) return {};
    // Its result is ignored; the pidfd signal below alone decides success.
    if (whole_session) ::kill(-pid_, sig); // the child leads its own session and process group
    // ESRCH means the child has ended but is not yet reaped, which counts as success.
    if (pidfd_send_signal(pidfd_.get(), sig, nullptr, 0) != 0 && errno != ESRCH) return Error::from_errno(errno);
    return {};
}

Status Child::feed_stdin(std::string_view data, std::chrono::milliseconds limit) {
    if (!in_.valid()) return Error("the program's input is not a pipe");
    // Block SIGPIPE in this thread while writing, and swallow one that the
    // write raised, so a child that closes its input early cannot end us.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembered so the cleanup below never swallows a SIGPIPE that was already pending before
    // this call.
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    // A write to a full pipe must come back rather than wait for the reader:
    // poll alone says only that some room is free, and a blocking write of
    // more waits for a child that may never read, past the limit.
    ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
    auto deadline = Clock::now() + limit;
    Status result;
    size_t done = 0;
    bool broke = false;
    while (done < data.size()) {
        // Watching the pidfd as well ends the loop when the child exits without reading.
        pollfd p[2] = {{in_.get(), POLLOUT, 0}, {pidfd_.get(), POLLIN, 0}};
        int n = ::poll(p, 2, millis_left(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = Error::from_errno(errno);
            break;
        }
        if (n == 0) {
            result = Error("timed out writing to the program's input");
            break;
        }
        if (p[0].revents & (POLLERR | POLLHUP)) break;
        if (p[0].revents & POLLOUT) {
            ssize_t w = ::write(in_.get(), data.data() + done, data.size() - done);
            // With O_NONBLOCK a write takes only what fits; EAGAIN means no room right now, so the
            // loop polls again.
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The write raised SIGPIPE, which stays pending because it is blocked.
            if (w < 0 && errno == EPIPE) {
                broke = true;
                break;
            }
            if (w < 0) {
                result = Error::from_errno(errno);
                break;
            }
            done += static_cast<size_t>(w);
        } else if (p[1].revents & POLLIN) {
            break; // the child ended
        }
    }
    // Closed on every path, so the child sees end of input.
    in_.reset();
    // A zero timeout takes the pending SIGPIPE without waiting, before restoring the old mask
    // could deliver it.
    if (broke && !was_pending) {
        timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

Result<Child> spawn(const std::filesystem::path& exe, const SpawnOptions& o) {
    if (has_nul(exe.native()) || std::any_of(o.args.begin(), o.args.end(), has_nul) ||
        (o.cwd && has_nul(o.cwd->native())))
        return Error::from_errno(EINVAL);
    // An empty name, or one holding '=', could not be read back from a NAME=value entry.
    for (const auto& [k, v] : o.env_set)
        if (has_nul(k) || has_nul(v) || k.empty() || k.find('=') != std::string::npos) return Error::from_errno(EINVAL);

    Child child;
    Pipes in, out, err;
    // Only piped streams get a pipe; the others stay invalid, and connect opens /dev/null for
    // them.
    if (o.in == Stream::Pipe) {
        PB_ASSIGN(in, make_pipe(false));
    }
    if (o.out == Stream::Pipe) {
        PB_ASSIGN(out, make_pipe(true));
    }
    if (o.err == Stream::Pipe) {
        PB_ASSIGN(err, make_pipe(true));
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto connect = [&](const Pipes& p, int target, int null_mode) {
        if (p.child.valid()) posix_spawn_file_actions_adddup2(&fa, p.child.get(), target);
        else posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_mode, 0);
    };
    connect(in, 0, O_RDONLY);
    connect(out, 1, O_WRONLY);
    connect(err, 2, O_WRONLY);
    std::string cwd = o.cwd ? o.cwd->string() : std::string();
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own; default signal handling and an empty mask, whatever this thread has.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string exe_s = exe.string();
    // The copies give argv the non-const char pointers that posix_spawn takes; argv[0] is the
    // program path.
    std::vector<std::string> args = o.args;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(exe_s.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = build_env(o.env_set);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe_s.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error::from_errno(rc);

    child.pid_ = pid;
    // The pid cannot name another process before we reap it, so this pidfd is the child's.
    int pidfd = pidfd_open(pid, 0);
    // Without a pidfd the child cannot be waited for or signalled through it, so it is killed and
    // reaped, and pid_ is reset so the local handle's destructor skips it.
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child.pid_ = -1;
        return Error::from_errno(e);
    }
    child.pidfd_.reset(pidfd);
    child.in_ = std::move(in.parent);
    child.out_ = std::move(out.parent);
    child.err_ = std::move(err.parent);
    // The child's pipe ends close as in, out and err go out of scope, so the parent sees end of
    // file once the child and its descendants close theirs.
    return child;
}

Result<Captured> capture(const std::filesystem::path& exe, SpawnOptions options, const CaptureLimits& limits) {
    options.out = Stream::Pipe;
    options.err = Stream::Pipe;
    // Nothing here writes to the input, so a requested pipe is replaced by /dev/null.
    if (options.in == Stream::Pipe) options.in = Stream::Null;
    PB_ASSIGN(Child child, spawn(exe, options));
    Captured c;
    auto deadline = Clock::now() + limits.limit;
    std::string* sinks[2] = {&c.out, &c.err};
    UniqueFd* fds[2] = {&child.out(), &child.err()};
    char buf[16384];
    // Reads one chunk per call, or reads until EAGAIN when until_empty is set; end of file or any
    // other error closes the descriptor.
    auto read_ready = [&](int i, bool until_empty) {
        for (;;) {
            ssize_t got = ::read(fds[i]->get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0 || errno != EAGAIN) fds[i]->reset();
                return;
            }
            detail::keep_output(*sinks[i], buf, static_cast<size_t>(got), limits.max_bytes, limits.keep_tail);
            if (!until_empty) return;
        }
    };
    bool exited = false;
    while (!exited) {
        pollfd p[3] = {{child.out().get(), POLLIN, 0}, {child.err().get(), POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
        int n = ::poll(p, 3, millis_left(deadline));
        if (n < 0 && errno == EINTR) continue;
        // A poll error other than EINTR is handled like the time running out: the whole session is
        // killed.
        if (n == 0 || n < 0) {
            c.timed_out = true;
            (void)child.send_signal(SIGKILL, true);
            break;
        }
        // POLLHUP and POLLERR lead to a read too, so end of file is seen and the descriptor is
        // closed.
        for (int i = 0; i < 2; ++i)
            if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) read_ready(i, false);
        exited = p[2].revents & POLLIN;
    }
    // The child has ended (or been killed): take what is still buffered, but
    // never wait for a helper of its that kept the pipes open.
    for (int i = 0; i < 2; ++i) {
        if (!fds[i]->valid()) continue;
        ::fcntl(fds[i]->get(), F_SETFL, ::fcntl(fds[i]->get(), F_GETFL) | O_NONBLOCK);
        read_ready(i, true);
    }
    if (limits.keep_tail)
        for (auto* s : sinks) detail::trim_to_tail(*s, limits.max_bytes);
    // Blocks until the child is reaped; a signal death leaves exit_code at -1 through decode.
    PB_ASSIGN(auto status, child.wait_exit());
    c.exit_code = status ? status->code : -1;
    return c;
}

} // namespace pb::platform
