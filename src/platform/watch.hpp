#pragma once
// POSIX only: a program watched from a process of its own. Code the program
// does not own (the web engine, the toolkit) may end its process at once by a
// signal: the web engine aborts its whole process when a page process it is
// starting dies before it has reported itself. No handler inside the process
// can outlive that, so the process that started the program stays behind,
// idle, to see how it ended and to say so.
//
// watch_from_start() splits the process in two. It runs as the program's very
// first code, from the executable's pre-initialisation list (before any
// library starts a thread, which a split process would lack, and before any
// library sets itself up, so each process does that for itself):
//
//     [[gnu::section(".preinit_array"), gnu::used]]
//     static auto* const watch = &pb::platform::watch_from_start;
//
// The new process (the child) goes on as the program; it is killed at once
// when its watcher goes. A hang-up, an interrupt or a termination sent to the
// watcher is passed on to the child (so Ctrl+C, `kill` and a session's end
// reach the program, whichever process they reach, and it ends as it does by
// itself). The starting process (the watcher) waits for it and ends as it did:
// - with the child's exit code;
// - by the end request it was sent, once the child has ended;
// - by the same signal, when the child was asked to end (a hang-up, an
//   interrupt or a termination) or was killed outright (SIGKILL: a window
//   manager's Force Quit or a system monitor's Kill end it on purpose);
// - when any other signal ended the child, the watcher goes on to start as the
//   program, where watched_crash() tells it what happened, and it should end
//   once it has said so;
// - when the child asked for a restart (restart_by_watcher) and then ended,
//   the watcher starts that program in its own place, with the arguments and
//   environment it was started with; it splits again from its start, so one
//   watcher and one child run after a restart as before. Should that program
//   not start, the reason goes to standard error and the watcher goes on to
//   split again as the program it is.
// When the process cannot be split, it goes on as the program, unwatched.
#include <optional>
#include <string>
#include <string_view>

namespace pb::platform {

void watch_from_start(int argc, char** argv, char** envp);

// A child that a signal nobody asked for ended.
struct WatchedCrash {
    int signal = 0;
    std::string signal_text; // the system's description ("Trace/breakpoint trap")
    std::string note;        // the last note it left (leave_note), "" for none
};

// In a watcher whose child crashed: what happened. Elsewhere: nothing.
std::optional<WatchedCrash> watched_crash();

// What the watcher learns should this process crash from now on, replacing
// the note before ("" for none). Nothing happens when nobody watches. Its
// first 4,000 bytes are kept.
void leave_note(std::string_view note);

// In a watched child: asks the watcher to start `program` in its place once
// this process has ended, as above. The caller then ends this process (and
// only once the message is sent). False when nobody watches, or the message
// could not be given: the caller replaces its process itself.
bool restart_by_watcher(const std::string& program);

} // namespace pb::platform
