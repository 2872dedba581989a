#pragma once
// The main window's web view: the app page with the bridge (host/bridge.hpp),
// the two URI schemes (host/scheme_response.hpp), and navigation kept on the
// app origin.
#include <windows.h>

#include <functional>
#include <string>

#include "host/config.hpp"
#include "host/win/webview2.hpp"

namespace pb::host::win {

struct PageViewOptions {
    bool developer_tools = false;
};

// Creates the web view in `hwnd` on `env` and loads the start page. `failed`
// gets the text of a failure to create it (on the main thread).
void create_page_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                      PageViewOptions options, std::function<void(const std::string&)> failed);

// The web views that carry the bridge (the five events reach each of them).
void for_each_bridged_view(const std::function<void(ICoreWebView2*)>& fn);

} // namespace pb::host::win
