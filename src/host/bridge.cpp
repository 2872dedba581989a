#include "host/bridge.hpp"

#include <memory>
#include <string>

#include "app/dispatcher.hpp"
#include "host/config.hpp"
#include "host/host_commands.hpp"
#include "host/main_thread.hpp"
#include "host/protocol.hpp"

namespace pb::host {
namespace {

// Holds the page's pending reply until the answer is back on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
    }
    void send(const std::string& envelope) {
        JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

std::shared_ptr<app::Responder> responder_for(const std::string& cmd, JSCValue* value,
                                              WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    return std::make_shared<app::Responder>(cmd, [pending](bool ok, std::string payload) {
        std::string envelope = reply_envelope(ok, payload);
        on_main_thread([pending, envelope = std::move(envelope)] { pending->send(envelope); });
    });
}

std::string message_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    char* s = jsc_value_to_string(value);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

} // namespace

Bridge& bridge() {
    static Bridge b;
    return b;
}

void Bridge::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
    watch_presses(GTK_WIDGET(view));
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    const std::string origin_pattern = std::string(kAppOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(std::string(bridge_script()).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::pebblehorn", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pebblehorn", nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(value, reply);
    return TRUE;
}

bool Bridge::from_app_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_app_uri(uri);
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto inv = read_message(message_text(value));
    if (!inv) {
        responder_for("invoke", value, reply)->reply_error(inv.error().to_string());
        return;
    }
    auto responder = responder_for(inv->cmd, value, reply);
    Route route = route_of(inv->cmd);
    if (!from_app_page() || route == Route::Refused) return responder->reply_error(acl_refusal(inv->cmd));
    if (route == Route::Host) {
        if (!run_host_command(inv->cmd, inv->args, responder, window_))
            responder->reply_error(acl_refusal(inv->cmd));
        return;
    }
    if (!app::dispatch_command(inv->cmd, std::move(inv->args), responder))
        responder->reply_error(not_found(inv->cmd));
}

// Events that arrive while the main loop is busy are queued and delivered
// together: one script evaluation per main-loop turn, each event still its own
// listener call, so a game writing thousands of lines a second cannot flood
// the loop with evaluations and freeze the window.
void Bridge::emit(std::string_view event, const Json& payload) { emit_text(event, json::compact(payload)); }

void Bridge::emit_text(std::string_view event, std::string_view payload_json) {
    bool first;
    {
        std::lock_guard g(pending_m_);
        first = pending_.empty();
        append_event_script(pending_, event, payload_json);
        pending_ += ";\n";
    }
    if (first) on_main_thread([this] { deliver_pending(); });
}

void Bridge::deliver_pending() {
    std::string scripts;
    {
        std::lock_guard g(pending_m_);
        scripts.swap(pending_);
    }
    if (scripts.empty() || !from_app_page()) return;
    webkit_web_view_evaluate_javascript(view_, scripts.c_str(), static_cast<gssize>(scripts.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace pb::host
