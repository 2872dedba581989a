#pragma once
// The text side of the bridge between the page and the native side: what the
// injected script posts, what the host answers and how events reach the page.
// Kept free of GTK so it can be tested on its own.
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

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);
// The same with the payload already written as compact JSON, appended to `out`.
void append_event_script(std::string& out, std::string_view event, std::string_view payload_json);

// The script injected at document start into the app page.
std::string_view bridge_script();

} // namespace pb::host
