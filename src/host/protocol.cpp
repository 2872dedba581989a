/*
 * Builds the text side of the bridge: reading the page's invocations, routing command names, the
 * reply and event texts, and the script injected into the page. bridge_script joins kHead, one
 * channel part and kTail into a single function expression, so each channel part uses the `text`
 * helper defined in kHead and supplies the `invoke` that kTail publishes. Replies travel as plain
 * envelopes on the WebKit channel and as id-tagged messages on WebView2.
 */
#include "host/protocol.hpp"

#include <array>

#include <fmt/format.h>

#include "host/app_origin.hpp"

namespace pb::host {

Result<app::Invocation> read_message(std::string_view text) {
    auto inv = app::parse_invocation(text);
    // Both a parse fault and non-object arguments are refused, so an invocation that comes back
    // always has object arguments.
    if (inv.fault) return Error("reading the invocation: " + *inv.fault);
    if (!inv.args.is_object()) return Error("reading the invocation: arguments are not an object");
    return inv;
}

Route route_of(std::string_view cmd) {
    static constexpr std::array<std::string_view, 3> prefixes = {"window:", "dialog:", "opener:"};
    // substr clips to the name's length, so a name shorter than a prefix cannot match it;
    // "window:close" goes to the host, "plugin:x" is refused, and "greet", with no colon, goes to
    // the core.
    for (auto p : prefixes)
        if (cmd.substr(0, p.size()) == p) return Route::Host;
    if (cmd.find(':') != std::string_view::npos) return Route::Refused; // other framework-style names
    return Route::Core;
}

std::string acl_refusal(std::string_view cmd) { return fmt::format("Command {} not allowed by ACL", cmd); }
std::string not_found(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

std::string reply_envelope(bool ok, const std::string& payload) {
    // An ok payload is placed verbatim and must already be compact JSON; an error text is quoted
    // through Json, so the error bad becomes {"err":"bad"}.
    if (ok) return "{\"ok\":" + payload + "}";
    return "{\"err\":" + json::compact(Json(payload)) + "}";
}

std::string event_script(std::string_view event, const Json& payload) {
    std::string out;
    append_event_script(out, event, json::compact(payload));
    return out;
}

void append_event_script(std::string& out, std::string_view event, std::string_view payload_json) {
    // The guard makes an event sent before the bridge script has defined __PEBBLEHORN__ do nothing
    // instead of throwing in the page.
    out += "window.__PEBBLEHORN__&&window.__PEBBLEHORN__.__emit(";
    // The name is quoted and the payload written as given, e.g. event tick with {"n":1} gives
    // window.__PEBBLEHORN__&&window.__PEBBLEHORN__.__emit("tick",{"n":1}).
    json::append_quoted(out, event);
    out += ',';
    out += payload_json;
    out += ')';
}

std::string reply_message(const Json& id, bool ok, const std::string& payload) {
    // The id is written back as compact JSON, the same value the script sent, so its map of
    // waiting calls finds the entry by r.id.
    std::string out = "{\"id\":" + json::compact(id);
    if (ok) return out + ",\"ok\":" + payload + "}";
    return out + ",\"err\":" + json::compact(Json(payload)) + "}";
}

namespace {

// Each channel defines `channel` and `invoke(cmd, args)`; `text` turns a
// thrown value into the error text a caller gets.
// The web-process module's post function (page_channel.hpp) keeps the script
// engine out of the window's process; WebKit's script message handler is there
// for a web process without the module.
constexpr std::string_view kWebKitChannel = R"JS(
  const native = window.__pebblehornPost;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.pebblehorn;
  let post;
  if (typeof native === 'function') post = (body) => new Promise((resolve, reject) => native(body, resolve, reject));
  else if (channel) post = channel.postMessage.bind(channel);
  else return;
  function invoke(cmd, args) {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(body).then(
      (reply) => {
        const r = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
        return r.ok;
      },
      (e) => { throw text(e); });
  }
)JS";

// WebView2 runs the script in every frame of every document: only the top
// frame of an app page gets the bridge. Its ids name the document as well,
// so a reply meant for an earlier document of the view (before a reload)
// never settles a call of this one.
constexpr std::string_view kWebView2Channel = R"JS(
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window.top !== window || !String(location.href).startsWith(APP_ORIGIN + '/')) return;
  const waiting = new Map();
  const doc = (() => {
    try {
      return Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('');
    } catch (_) {
      return Math.random().toString(36).slice(2) + Date.now().toString(36);
    }
  })();
  let next = 1;
  channel.addEventListener('message', (e) => {
    let r;
    try { r = typeof e.data === 'string' ? JSON.parse(e.data) : e.data; } catch (_) { return; }
    const w = r && waiting.get(r.id);
    if (!w) return;
    waiting.delete(r.id);
    if (Object.prototype.hasOwnProperty.call(r, 'err')) w.reject(r.err);
    else w.resolve(r.ok);
  });
  function invoke(cmd, args) {
    const id = doc + '.' + next++;
    let body;
    try {
      body = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      try {
        channel.postMessage(body);
      } catch (e) {
        waiting.delete(id);
        reject(text(e));
      }
    });
  }
)JS";

// The head opens the function and returns at once when __PEBBLEHORN__ already exists, so a second
// run in the same document keeps the first bridge; `text` passes a string through and otherwise
// takes the thrown value's message, or the value itself, as a string.
constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  if (window.__PEBBLEHORN__) return;
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));)JS";

// Each listen adds its own wrapper, so the same handler registered twice gets two entries and each
// returned function removes only its own; emit walks a copy of the set, so handlers that unlisten
// meanwhile do not disturb the loop, and one that throws is logged while the rest still run. The
// published object is frozen and its property can be neither rewritten nor redefined.
constexpr std::string_view kTail = R"JS(  const listeners = new Map();
  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const h of Array.from(set)) {
      try { h(payload); } catch (e) { console.error(e); }
    }
  }
  function assetUrl(path) {
    return 'pb-asset://localhost/' + encodeURIComponent(path);
  }
  Object.defineProperty(window, '__PEBBLEHORN__', {
    value: Object.freeze({ invoke, listen, assetUrl, __emit: emit }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

} // namespace

std::string bridge_script(Channel channel) {
    std::string out(kHead);
    // Only the WebView2 part checks the page's address, so only it needs APP_ORIGIN, written just
    // before it as a quoted constant.
    if (channel == Channel::WebKitWebProcess) {
        out += kWebKitChannel;
    } else {
        out += "\n  const APP_ORIGIN = ";
        json::append_quoted(out, kAppOrigin);
        out += ';';
        out += kWebView2Channel;
    }
    // The tail closes and calls the function expression opened in kHead.
    out += kTail;
    return out;
}

} // namespace pb::host
