#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pb::platform {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Result<pid_t> spawn(const std::filesystem::path& exe, const std::vector<std::string>& args, Pipe& out, Pipe& err) {
    // The system would cut these at the NUL and run something else.
    if (has_nul(exe.native()) || std::any_of(args.begin(), args.end(), has_nul)) return Error::from_errno(EINVAL);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    std::string exe_s = exe.string();
    argv.push_back(exe_s.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe_s.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Error::from_errno(rc);
    return pid;
}

// Reads both pipes until they close or the deadline passes.
bool drain(int out_fd, int err_fd, Captured& c, std::chrono::steady_clock::time_point deadline, size_t max_bytes) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&c.out, &c.err};
    int open = 2;
    char buf[16384];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else if (sinks[i]->size() < max_bytes) {
                sinks[i]->append(buf, std::min(static_cast<size_t>(got), max_bytes - sinks[i]->size()));
            }
        }
    }
    return true;
}

int wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (!timed_out && std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        ::usleep(timed_out ? 1000 : 2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Result<Captured> run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, size_t max_bytes) {
    Pipe out, err;
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) return Error::from_errno(errno);
    PB_ASSIGN(pid_t pid, spawn(exe, args, out, err));
    out.close_end(1);
    err.close_end(1);
    Captured c;
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (!drain(out.fd[0], err.fd[0], c, deadline, max_bytes)) {
        c.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    c.exit_code = wait_child(pid, deadline, c.timed_out);
    return c;
}

} // namespace pb::platform
