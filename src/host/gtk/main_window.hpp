#pragma once
// The main window "main": frameless, 1280 x 780 (at least 960 x 620), centred,
// holding the one web view that shows the app page, with resize edges around
// it (host/gtk/resize_edges.hpp). The view never leaves the app origin
// and opens no other windows; a page whose web process ends is loaded again.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/config.hpp"

namespace pb::host {

struct MainWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct HostOptions {
    bool automation = false; // WebDriver may drive the view (only with --automation)
    std::string web_process_dir; // modules for the page's web process ("" for none)
};

// Whether the view uses accelerated compositing. Without it the web process
// uses about half the memory; under automation the view composites, because
// WebDriver screenshots wait for a compositing frame that an idle
// non-composited page never presents.
inline bool view_composites(bool automation) { return automation; }

// The web context with both schemes registered (and automation when asked).
WebKitWebContext* make_web_context(const AppConfig& config, const HostOptions& options);

// Creates the window and its view; closing the window ends the event loop.
MainWindow create_main_window(WebKitWebContext* ctx, const AppConfig& config, const HostOptions& options);
// Starts loading the app page and shows the window.
void show_main_window(const MainWindow& main);

} // namespace pb::host
