#include "host/gtk/page_bridge.hpp"

#include <memory>
#include <string>

#include "host/bridge.hpp"
#include "host/config.hpp"
#include "host/gtk/dialogs.hpp"
#include "host/gtk/window_control.hpp"
#include "host/main_thread.hpp"
#include "host/protocol.hpp"

namespace pb::host {
namespace {

WebKitWebView* g_view = nullptr; // the main view, cleared when it goes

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

std::string message_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    char* s = jsc_value_to_string(value);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

bool shows_app_page(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && is_app_uri(uri);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    bridge().handle(message_text(value), shows_app_page(g_view), [&](const app::Invocation& inv) {
        return std::make_shared<app::Responder>(inv.cmd, [pending](bool ok, std::string payload) {
            std::string envelope = reply_envelope(ok, payload);
            on_main_thread([pending, envelope = std::move(envelope)] { pending->send(envelope); });
        });
    });
    return TRUE;
}

void deliver(const std::string& scripts) {
    if (!shows_app_page(g_view)) return;
    webkit_web_view_evaluate_javascript(g_view, scripts.c_str(), static_cast<gssize>(scripts.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace

void attach_page_bridge(GtkWindow* window, WebKitWebView* view) {
    g_view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&g_view));
    static GtkWindowControl control(window, GTK_WIDGET(view));
    static GtkDialogHost dialogs(window);
    bridge().attach(&control, &dialogs, deliver);
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    const std::string origin_pattern = std::string(kAppOrigin) + "/*";
    const char* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script(Channel::WebKitMessageHandler).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::pebblehorn", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pebblehorn", nullptr);
}

} // namespace pb::host
