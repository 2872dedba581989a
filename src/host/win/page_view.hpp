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
    // Later: its browser process ended, or its web process ended again right
    // after the page was loaded anew.
    std::function<void(const std::string&)> ended;
};

// Creates the web view in `hwnd` on `env`, adds the bridge script and then
// loads the start page. A web process that ends is loaded anew once.
void create_page_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                      PageViewOptions options, PageViewEnds ends);

// The web views that carry the bridge (the five events reach each of them).
void for_each_bridged_view(const std::function<void(ICoreWebView2*)>& fn);

} // namespace pb::host::win
