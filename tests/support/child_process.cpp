/*
 * Runs a function in a forked child and brings the text it returns back to the parent through a
 * pipe. The parent reads until end of file and then reaps the child, so a test can change
 * process-wide state in the child alone.
 */
#include "support/child_process.hpp"

#ifndef _WIN32
#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

namespace pbtest {

std::optional<std::string> answer_of_child(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(out[0]);
        std::string answer = body();
        // Writes in a loop because write may accept only part of the text. The _exit that follows
        // ends the child without running atexit handlers or flushing copied stdio buffers.
        for (size_t at = 0; at < answer.size();) {
            auto n = ::write(out[1], answer.data() + at, answer.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buf[4096];
    // End of file comes only once every write end is closed, which is why the parent closed its
    // own copy first. EINTR simply retries.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal or a non-zero exit discards whatever was read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}

} // namespace pbtest
#endif
