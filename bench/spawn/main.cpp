// pb_bench_spawn FILE PROGRAM [ARGS...]: runs PROGRAM as a child of this small
// process, waits for it and writes what it cost into FILE as one line,
// "EXIT USER_SECONDS SYSTEM_SECONDS PEAK_RSS_KIB", then exits with its code.
//
// The benchmarks start every measured process through it. A process started
// straight from a benchmark holding hundreds of MB inherits that process's
// memory high-water mark (fork copies it, and exec keeps the larger of the
// two), so its peak would read as the benchmark's; a child of this program
// starts from this program's few MB instead. Its standard streams are this
// program's.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
volatile pid_t g_child = 0;
// An end asked of this program is passed on to the child.
void pass_on(int sig) {
    if (g_child > 0) ::kill(g_child, sig);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pb_bench_spawn FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    g_child = pid;
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%d %ld.%06ld %ld.%06ld %ld\n", code, static_cast<long>(ru.ru_utime.tv_sec),
                     static_cast<long>(ru.ru_utime.tv_usec), static_cast<long>(ru.ru_stime.tv_sec),
                     static_cast<long>(ru.ru_stime.tv_usec), ru.ru_maxrss);
        std::fclose(f);
    }
    return code;
}
