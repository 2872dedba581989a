#pragma once
// The text side of the bridge between the page and the native side: what the
// injected script posts, what the host answers and how events reach the page.
// The same for both toolkits; only the channel the script posts on differs.
#include <string>
#include <string_view>

#include "app/invocation.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::host {

// Reads a message of the page: an invocation (app/invocation.hpp) whose
// arguments are an object. Errors read "reading the invocation: ...".
Result<app::Invocation> read_message(std::string_view text);

enum class Route { Core, Host, Refused };
// Names under the host's reserved prefixes ("window:", "dialog:", "opener:") go
// to the host; every other name goes to the core dispatcher.
Route route_of(std::string_view cmd);

std::string acl_refusal(std::string_view cmd);   // "Command {} not allowed by ACL"
std::string not_found(std::string_view cmd);     // "Command {} not found"

// The reply the injected script reads: {"ok":VALUE} or {"err":"TEXT"}.
// `payload` is compact JSON when ok, the error text otherwise.
std::string reply_envelope(bool ok, const std::string& payload);
// The same with the caller's id, for a channel without replies of its own
// (WebView2's web messages): {"id":ID,"ok":VALUE} or {"id":ID,"err":"TEXT"}.
std::string reply_message(const Json& id, bool ok, const std::string& payload);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);
// The same with the payload already written as compact JSON, appended to `out`.
void append_event_script(std::string& out, std::string_view event, std::string_view payload_json);

// How the page's script reaches the native side: on WebKit the post function of
// the page's web-process module (page_channel.hpp), or without the module the
// script message handler "pebblehorn", both answering with the reply's text;
// or WebView2's chrome.webview, whose messages carry an id that the reply names.
enum class Channel { WebKitWebProcess, WebView2Message };

// The script injected at document start into the app page: it defines
// window.__PEBBLEHORN__ (invoke, listen, assetUrl).
std::string bridge_script(Channel channel);

} // namespace pb::host
