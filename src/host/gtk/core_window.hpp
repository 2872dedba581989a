#pragma once
// The main window as the core's launch and exit waiter use it (hide or
// minimise when a game starts, bring it back when the game ends).
#include <gtk/gtk.h>

namespace pb::host {

// Stores the window for the core; calls from any thread run on the main thread.
void serve_main_window(GtkWindow* window);

} // namespace pb::host
