#include "platform/watch.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pb::platform {
namespace {

constexpr size_t kNoteBytes = 4000;
// Each note is one message on a socket that keeps messages apart; the mark
// in front keeps an empty note from reading as the end of the stream.
constexpr char kNoteMark = 'N';
// The signals that ask a program to end: a child they ended ends the watcher
// the same way, without a word. (Sent to the watcher, they end it, and the
// child goes with it.)
constexpr int kEndRequests[] = {SIGHUP, SIGINT, SIGTERM};

// Set before any constructor runs: plain values that no constructor sets again.
int g_note_fd = -1;            // the child: its end of the notes
int g_crash_signal = 0;        // the watcher: the signal that ended its child
char g_crash_note[kNoteBytes]; // the watcher: the child's last note
size_t g_crash_note_size = 0;

bool is_end_request(int sig) {
    return std::find(std::begin(kEndRequests), std::end(kEndRequests), sig) != std::end(kEndRequests);
}

// Keeps the child's last note, reading until it lets go of its end (it
// ended, or it replaced its program).
void keep_last_note(int fd) {
    char buf[kNoteBytes + 1];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (buf[0] != kNoteMark) continue;
            g_crash_note_size = static_cast<size_t>(n - 1);
            std::memcpy(g_crash_note, buf + 1, g_crash_note_size);
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

[[noreturn]] void end_by(int sig) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    std::_Exit(128 + sig);
}

} // namespace

void watch_from_start(int, char**, char**) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
    // A child that ended must stay to be waited for, even when this process
    // was started with children's ends ignored; the child keeps what it inherited.
    struct sigaction inherited {};
    ::sigaction(SIGCHLD, nullptr, &inherited);
    ::signal(SIGCHLD, SIG_DFL);
    const pid_t watcher = ::getpid();
    const pid_t child = ::fork();
    if (child <= 0) {
        ::sigaction(SIGCHLD, &inherited, nullptr);
        ::close(fds[0]);
        if (child < 0) {
            ::close(fds[1]);
            return;
        }
        // The child goes with its watcher; one that went already is followed at once.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != watcher) ::raise(SIGKILL);
        g_note_fd = fds[1];
        return;
    }
    ::close(fds[1]);
    keep_last_note(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) std::_Exit(1);
    if (is_end_request(WTERMSIG(status))) end_by(WTERMSIG(status));
    // A crash: this process starts as the program, to tell of it.
    g_crash_signal = WTERMSIG(status);
    ::sigaction(SIGCHLD, &inherited, nullptr);
}

std::optional<WatchedCrash> watched_crash() {
    if (!g_crash_signal) return std::nullopt;
    const char* text = ::strsignal(g_crash_signal);
    return WatchedCrash{g_crash_signal, text ? text : "signal " + std::to_string(g_crash_signal),
                        std::string(g_crash_note, g_crash_note_size)};
}

void leave_note(std::string_view note) {
    if (g_note_fd < 0) return;
    size_t n = std::min(note.size(), kNoteBytes);
    while (n < note.size() && n > 0 && (static_cast<unsigned char>(note[n]) & 0xC0) == 0x80) --n; // whole characters
    std::string message(1, kNoteMark);
    message.append(note.substr(0, n));
    (void)::send(g_note_fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace pb::platform
