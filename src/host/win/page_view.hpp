#pragma once
// The main window's web view: the app page with the bridge (host/bridge.hpp)
// in its top frame only, replies to the document that asked
// (host/document_replies.hpp), the two URI schemes (host/scheme_response.hpp,
// whole files streamed: win/body_stream.hpp), navigation kept on the app
// origin, and none of the browser's own keys and menus.
#include <windows.h>

#include <functional>
#include <string>

#include "host/config.hpp"
#include "host/win/webview2.hpp"

namespace pb::host::win {

struct PageViewOptions {
    bool developer_tools = false;
};

// How the page can end, each with its reason (on the main thread).
struct PageViewEnds {
    // The view could not be made or set up, or the start page not opened.
    std::function<void(const std::string&)> failed;
    // Later: the page cannot be brought back (it ended again within a minute
    // of the last time it was, or could not be loaded anew).
    std::function<void(const std::string&)> ended;
    // Later: its browser process ended, and the view with it; the host makes
    // the environment and the view anew (forget_page_views() first).
    std::function<void()> browser_ended;
};

// Creates the web view in `hwnd` on `env`, adds the bridge script and then
// loads the start page. A web process that ends is loaded anew, a browser
// process that ends is handed to `ends.browser_ended`, unless the page ended
// within a minute of the last time it was brought back (host/page_reloads.hpp).
void create_page_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                      PageViewOptions options, PageViewEnds ends);

// Drops the views made so far (their browser has ended): no reply or event
// goes to them any more.
void forget_page_views();

// The web views that carry the bridge (the five events reach each of them).
void for_each_bridged_view(const std::function<void(ICoreWebView2*)>& fn);

} // namespace pb::host::win
