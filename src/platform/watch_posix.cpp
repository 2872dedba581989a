#include "platform/watch.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pb::platform {
namespace {

constexpr size_t kNoteBytes = 4000;
// Each message is one on a socket that keeps messages apart; the mark in
// front says what it is, and keeps an empty note from reading as the end of
// the stream.
constexpr char kNoteMark = 'N';    // a note, replacing the one before
constexpr char kRestartMark = 'R'; // the program to start in the child's place once it has ended
constexpr size_t kMessageBytes = 1 + std::max<size_t>(kNoteBytes, PATH_MAX);
// The signals that ask a program to end: sent to the watcher, they are passed
// on to the child, and a child they ended ends the watcher the same way,
// without a word. A child killed outright (SIGKILL: a window manager's Force
// Quit, a system monitor's Kill) was ended on purpose too.
constexpr int kEndRequests[] = {SIGHUP, SIGINT, SIGTERM};

// Set before any constructor runs: plain values that no constructor sets again.
int g_note_fd = -1;            // the child: its end of the notes
int g_crash_signal = 0;        // the watcher: the signal that ended its child
char g_crash_note[kNoteBytes]; // the watcher: the child's last note
size_t g_crash_note_size = 0;
char g_restart[PATH_MAX];      // the watcher: the program its child asked to be started in its place
volatile sig_atomic_t g_child = 0;       // the watcher: its child, while it runs
volatile sig_atomic_t g_end_request = 0; // the watcher: the end request it was sent

bool is_end_request(int sig) {
    return std::find(std::begin(kEndRequests), std::end(kEndRequests), sig) != std::end(kEndRequests);
}

bool ends_without_a_word(int sig) { return sig == SIGKILL || is_end_request(sig); }

// The watcher's handler of the end requests: the child ends as it would
// have, had it been sent the request itself.
void pass_on(int sig) {
    const int saved = errno;
    if (!g_end_request) g_end_request = sig;
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
    errno = saved;
}

// Keeps the child's last note and what it asked to be started in its place,
// reading until it lets go of its end (it ended, or it replaced its program).
void read_messages(int fd) {
    char buf[kMessageBytes + 1];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            const auto size = static_cast<size_t>(n - 1);
            if (buf[0] == kNoteMark && size <= kNoteBytes) {
                g_crash_note_size = size;
                std::memcpy(g_crash_note, buf + 1, size);
            } else if (buf[0] == kRestartMark && size > 0 && size < sizeof g_restart) {
                std::memcpy(g_restart, buf + 1, size);
                g_restart[size] = '\0';
            }
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

[[noreturn]] void end_by(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}


// What the process was started with, given back to the program it becomes.
struct Inherited {
    struct sigaction child_ends {};
    struct sigaction ends[std::size(kEndRequests)] {};
    sigset_t mask{};
};

void give_back(const Inherited& inherited) {
    ::sigaction(SIGCHLD, &inherited.child_ends, nullptr);
    for (size_t i = 0; i < std::size(kEndRequests); ++i) ::sigaction(kEndRequests[i], &inherited.ends[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
}

enum class Split { kChild, kUnwatched, kCrashed, kRestart };

// Splits the process and, in the watcher, waits for the child to end. Ends
// the watcher as the child ended, unless it crashed or asked to be restarted.
Split split_and_watch(const Inherited& inherited) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return Split::kUnwatched;
    // A child that ended must stay to be waited for, even when this process
    // was started with children's ends ignored; the child keeps what it inherited.
    ::signal(SIGCHLD, SIG_DFL);
    // The end requests wait until the watcher knows its child, so none is lost.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : kEndRequests) sigaddset(&ends, sig);
    sigset_t held = inherited.mask;
    sigorset(&held, &held, &ends);
    ::sigprocmask(SIG_SETMASK, &held, nullptr);
    struct sigaction handler {};
    handler.sa_handler = pass_on;
    sigfillset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kEndRequests); ++i)
        if (inherited.ends[i].sa_handler != SIG_IGN) ::sigaction(kEndRequests[i], &handler, nullptr);
    const pid_t watcher = ::getpid();
    const pid_t child = ::fork();
    if (child <= 0) {
        give_back(inherited);
        ::close(fds[0]);
        if (child < 0) {
            ::close(fds[1]);
            return Split::kUnwatched;
        }
        // The child goes with its watcher; one that went already is followed at once.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != watcher) ::raise(SIGKILL);
        g_note_fd = fds[1];
        return Split::kChild;
    }
    g_child = child;
    ::sigprocmask(SIG_SETMASK, &inherited.mask, nullptr); // an end request that came meanwhile is passed on now
    ::close(fds[1]);
    read_messages(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (g_end_request) end_by(g_end_request); // the child ended as asked, however it did
    if (g_restart[0] && (WIFEXITED(status) || !ends_without_a_word(WTERMSIG(status)))) return Split::kRestart;
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) std::_Exit(1);
    if (ends_without_a_word(WTERMSIG(status))) end_by(WTERMSIG(status));
    g_crash_signal = WTERMSIG(status);
    return Split::kCrashed;
}

} // namespace

void watch_from_start(int, char** argv, char** envp) {
    Inherited inherited;
    ::sigaction(SIGCHLD, nullptr, &inherited.child_ends);
    for (size_t i = 0; i < std::size(kEndRequests); ++i) ::sigaction(kEndRequests[i], nullptr, &inherited.ends[i]);
    ::sigprocmask(SIG_SETMASK, nullptr, &inherited.mask);
    for (;;) {
        const Split split = split_and_watch(inherited);
        give_back(inherited);
        if (split != Split::kRestart) return; // the program, its crash to tell, or unwatched
        if (g_end_request) end_by(g_end_request); // asked to end while its child went
        // The program that replaced the child's file starts in its place, in
        // this process, and is watched as it was: the process the player
        // started stays the one that ends the program.
        ::execve(g_restart, argv, envp);
        std::fprintf(stderr, "starting %s again: %s\n", g_restart, std::strerror(errno));
        g_restart[0] = '\0'; // this program goes on instead, watched again
    }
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

bool restart_by_watcher(const std::string& program) {
    if (g_note_fd < 0 || program.empty() || program.size() >= PATH_MAX || program.find('\0') != std::string::npos)
        return false;
    const std::string message = kRestartMark + program;
    ssize_t sent;
    while ((sent = ::send(g_note_fd, message.data(), message.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(message.size());
}

} // namespace pb::platform
