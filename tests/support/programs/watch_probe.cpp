// A program watched from its start (platform/watch.hpp), for the watcher's
// tests: `watch_probe ACTION N [NOTE...]`. The watched process leaves each
// NOTE in turn, then acts: "exit" ends with N, "signal" raises signal N,
// "wait" prints its process id and waits to be ended, "ends" does the same
// but ends with N on a hang-up, an interrupt or a termination, saying which.
// `watch_probe restart N FILE` restarts itself (from a thread of its own, as
// a program's update does) until FILE counts N restarts, then prints its
// process id and its parent's and waits to be ended. A watcher whose child
// crashed prints one line of what it learnt and ends with 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/self_exe.hpp"
#include "platform/watch.hpp"

[[gnu::section(".preinit_array"), gnu::used]] static auto* const watch = &pb::platform::watch_from_start;

namespace {

int g_code = 0;

void say_and_end(int sig) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "asked to end by %d\n", sig);
    (void)!::write(STDOUT_FILENO, line, static_cast<size_t>(n));
    ::_exit(g_code);
}

[[noreturn]] void wait_to_be_ended(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}

int restarts(const std::string& file) {
    std::ifstream in(file);
    int n = 0;
    in >> n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (auto crash = pb::platform::watched_crash()) {
        std::printf("crashed by %d (%s) after the note \"%s\"\n", crash->signal, crash->signal_text.c_str(),
                    crash->note.c_str());
        return 1;
    }
    if (argc < 3) return 2;
    const std::string action = argv[1];
    const int n = std::atoi(argv[2]);
    if (action == "restart" && argc == 4) {
        const int done = restarts(argv[3]);
        if (done >= n) wait_to_be_ended(std::to_string(::getpid()) + " " + std::to_string(::getppid()));
        std::ofstream(argv[3]) << done + 1;
        std::thread([] {
            auto exe = pb::platform::self_exe();
            if (exe) std::fprintf(stderr, "%s\n", pb::platform::restart_self(*exe).to_string().c_str());
            std::_Exit(3);
        }).join();
    }
    for (int i = 3; i < argc; ++i) pb::platform::leave_note(argv[i]);
    if (action == "exit") return n;
    if (action == "signal") std::raise(n);
    if (action == "ends") {
        g_code = n;
        for (int sig : {SIGHUP, SIGINT, SIGTERM}) std::signal(sig, say_and_end);
    }
    if (action == "wait" || action == "ends") wait_to_be_ended(std::to_string(::getpid()));
    return 2;
}
