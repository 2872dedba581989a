#pragma once
// The bridge in the main WebKit view (host/bridge.hpp): the injected script
// posts invocations through the page's web-process module, which sends them to
// the view as user messages (host/page_channel.hpp) whose replies answer the
// calling page; without the module it posts to the script message handler
// "pebblehorn". Event scripts run in the view while it shows a page of the app
// origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pb::host {

// Installs the script and both channels' handlers on the view, with the
// window's operations and dialogs.
void attach_page_bridge(GtkWindow* window, WebKitWebView* view);

} // namespace pb::host
