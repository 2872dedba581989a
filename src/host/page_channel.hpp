#pragma once
// What the Linux window, its page's web-process module (gtk/web_process) and
// the injected script (protocol.cpp) agree on for the bridge's channel there.
// The module defines a function on the window of the app page's main
// frame; the bridge script posts each invocation's JSON text through it. The
// module sends the text to the view as a user message of this name with one
// string; the window answers with a message of the same name carrying the
// reply envelope (host/protocol.hpp). Events go the other way as messages
// too. So the script engine runs only in the web process: the window never
// reads, makes or runs a script value.
// Only texts, so the module needs nothing else of the host.

namespace pb::host {

// window.__pebblehornPost(text, resolve, reject): posts `text` and calls
// `resolve` with the reply's text, or `reject` with an error text.
inline constexpr char kPagePostFunction[] = "__pebblehornPost";
inline constexpr char kInvokeMessage[] = "pebblehorn.invoke";
// From the window to the page: one string, the script that hands events to the
// page's listeners (host/protocol.hpp), run in the app page's main frame. The
// module answers with an empty message of the same name.
inline constexpr char kEventsMessage[] = "pebblehorn.events";
// From the module to the window, unanswered: one string, the CSS colour the
// app page's body is painted in (its root's when the body's is clear), at
// the page's start and whenever it changes. The band around the page takes it.
inline constexpr char kBackgroundMessage[] = "pebblehorn.background";

} // namespace pb::host
