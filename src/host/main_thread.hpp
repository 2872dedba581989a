#pragma once
// The main thread's queue: runs a function on the toolkit's main thread,
// from any thread.
//
// - GTK (gtk/main_thread.cpp): called on the main thread, the function runs
//   at once, inside the caller; from another thread
//   it waits on the default main context, in call order. The GTK dialogs
//   and window drags here run no loop of their own.
// - Windows (win/main_thread.cpp): never at once, always in call order; a
//   message posted to a window of the main thread runs it, so it never runs
//   inside a WebView2 callback, and the queue goes on running inside every
//   modal loop of the thread (a file dialog, a message box, a window being
//   dragged), whatever the timing. win/dialogs.hpp keeps such dialogs from
//   nesting.
#include <functional>

namespace pb::host {

void on_main_thread(std::function<void()> fn);

} // namespace pb::host
