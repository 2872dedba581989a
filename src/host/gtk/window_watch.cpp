/*
 * Keeps, in the note the watcher holds, whether the page has started and which games run, and
 * turns a crashed window's note back into what the player is told. The page's state and each
 * change of the running games rebuild the note under one mutex; window_crashed parses the same
 * text that window_note writes, so the two must keep one format.
 */
#include "host/gtk/window_watch.hpp"

#include <csignal>
#include <mutex>
#include <string_view>

#include <glib-unix.h>

#include "launch/running.hpp"

namespace pb::host {
namespace {

constexpr std::string_view kPageStarting = "page-starting";
constexpr std::string_view kPageRunning = "page-running";

// What the watcher holds: the page's state, and the running games as of the
// last change of their list. One at a time, so the last note sent is the
// last one made.
std::mutex g_note_mutex;
bool g_page_running = false;

void leave_window_note() {
    std::lock_guard lock(g_note_mutex);
    // Runs on each change of the running games: rereads their names and sends a whole new note
    // with the current page state.
    platform::leave_note(window_note(g_page_running, running_game_names()));
}

void set_page_running(bool running) {
    std::lock_guard lock(g_note_mutex);
    g_page_running = running;
    platform::leave_note(window_note(g_page_running, running_game_names()));
}

gboolean end_as_closed(gpointer) { end_process(0); }

} // namespace

std::string window_note(bool page_running, const std::vector<std::string>& running_games) {
    std::string note(page_running ? kPageRunning : kPageStarting);
    // The name is a copy so it can be altered; a line break inside it would read back as two
    // games, so each becomes a space.
    for (std::string name : running_games) {
        for (char& c : name)
            if (c == '\n' || c == '\r') c = ' ';
        note += "\n" + name;
    }
    return note;
}

StartNotice window_crashed(const platform::WatchedCrash& crash) {
    const std::string_view note = crash.note;
    const size_t first_end = note.find('\n');
    std::vector<std::string> games;
    // For "page-running\nA\nB", first_end is 12: "A" is read from 13 up to the break at 14, then
    // "B" from 15 to the end. With no line break the loop never runs and the whole note is the
    // state.
    for (size_t at = first_end; at != std::string_view::npos;) {
        const size_t end = note.find('\n', at + 1);
        games.emplace_back(note.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
        at = end;
    }
    const std::string_view state = note.substr(0, first_end);
    if (state == kPageStarting) return page_lost("the process that shows Pebblehorn's pages could not be started", games);
    // A note in neither known state names no games.
    if (state != kPageRunning) games.clear();
    return page_lost("the window's process ended unexpectedly (" + crash.signal_text + ")", games);
}

void tell_if_window_crashed(const ShowNotice& show) {
    if (auto crash = platform::watched_crash()) fail_start(window_crashed(*crash), false, show);
}

void start_watched_window() {
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) g_unix_signal_add(sig, end_as_closed, nullptr);
    launch::set_running_changed(&leave_window_note);
}

void note_page_starting() { set_page_running(false); }

void note_page_running() { set_page_running(true); }

} // namespace pb::host
