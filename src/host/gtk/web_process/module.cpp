// A module the launcher's web context loads into the page's web process: it
// keeps the page's large paint buffers apart (memory.cpp), carries the
// bridge's channel between the app page and the window (channel.cpp) and
// tells the window the page's background (background.cpp).
#include <webkit2/webkit-web-extension.h>

#include "host/gtk/web_process/module.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    pb::web_process::keep_large_buffers_apart();
    if (!extension) return;
    pb::web_process::offer_page_channel(extension);
    pb::web_process::tell_page_background(extension);
}
