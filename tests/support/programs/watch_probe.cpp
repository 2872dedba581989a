// A program watched from its start (platform/watch.hpp), for the watcher's
// tests: `watch_probe ACTION N [NOTE...]`. The watched process leaves each
// NOTE in turn, then acts: "exit" ends with N, "signal" raises signal N,
// "wait" prints its process id and waits to be ended. A watcher whose child
// crashed prints one line of what it learnt and ends with 1.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/watch.hpp"

[[gnu::section(".preinit_array"), gnu::used]] static auto* const watch = &pb::platform::watch_from_start;

int main(int argc, char** argv) {
    if (auto crash = pb::platform::watched_crash()) {
        std::printf("crashed by %d (%s) after the note \"%s\"\n", crash->signal, crash->signal_text.c_str(),
                    crash->note.c_str());
        return 1;
    }
    if (argc < 3) return 2;
    const std::string action = argv[1];
    const int n = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) pb::platform::leave_note(argv[i]);
    if (action == "exit") return n;
    if (action == "signal") std::raise(n);
    if (action == "wait") {
        std::printf("%d\n", static_cast<int>(::getpid()));
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return 2;
}
