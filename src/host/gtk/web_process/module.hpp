#pragma once
// The parts of the page's web-process module.
#include <webkit2/webkit-web-extension.h>

namespace pb::web_process {

// Gives large allocations mappings of their own, returned when freed.
void keep_large_buffers_apart();

// Defines the bridge's post function (page_channel.hpp) on the window of every
// main frame of the app origin in the page's own script world, and nowhere else.
void offer_page_channel(WebKitWebExtension* extension);

// Tells the window the app page's background and each change of it.
void tell_page_background(WebKitWebExtension* extension);

} // namespace pb::web_process
