#pragma once
// The bridge in the main WebKit view (host/bridge.hpp): the injected script
// posts invocations to the script message handler "pebblehorn", whose reply
// answers the calling page; event scripts run in the view while it shows a
// page of the app origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pb::host {

// Installs the script and the message handler on the view's content manager,
// with the window's operations and dialogs.
void attach_page_bridge(GtkWindow* window, WebKitWebView* view);

} // namespace pb::host
