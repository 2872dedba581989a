#pragma once
// The window's process, watched from the process that started it
// (platform/watch.hpp; the split is the program's first code, main.cpp). The web engine ends the window's process at once,
// by a signal, when the page's process dies before it has reported itself
// (as one that cannot start at all does): no handler inside the window
// survives that. The watcher then tells the player in the crash rule's own
// words (host/start.hpp page_lost), naming the games that ran, and the
// launcher ends with 1; a window that ends any other way ends the launcher
// the same way.
#include <string>
#include <vector>

#include "host/start.hpp"
#include "platform/watch.hpp"

namespace pb::host {

// In the watcher of a window's process that crashed: tells the player with
// `show` (also under --automation, like the crash rule: the window's tests
// read it) and ends with 1. Anywhere else: returns at once.
void tell_if_window_crashed(const ShowNotice& show);

// In the window's process, before anything else starts: an end request the
// watcher passes on (a hang-up, an interrupt, a termination) ends the window
// as the player's Close does, and every change of the running games reaches
// the watcher's note.
void start_watched_window();

// Before the engine starts the page's process (at the start, and before the
// page is loaded again): a crash from now on is told as a page that could not
// be started, naming the games that run.
void note_page_starting();
// Once the page runs: a crash is told as the window's own, naming the games
// that run.
void note_page_running();

// The note the watcher holds: "page-starting" (or "page-running" once the
// page runs), then one line per running game's name.
std::string window_note(bool page_running, const std::vector<std::string>& running_games);
// What the player is told of a window's process that `crash` ended.
StartNotice window_crashed(const platform::WatchedCrash& crash);

} // namespace pb::host
