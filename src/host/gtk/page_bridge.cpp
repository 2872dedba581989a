#include "host/gtk/page_bridge.hpp"

#include <memory>
#include <string>

#include "host/bridge.hpp"
#include "host/config.hpp"
#include "host/gtk/dialogs.hpp"
#include "host/gtk/window_control.hpp"
#include "host/main_thread.hpp"
#include "host/page_channel.hpp"
#include "host/protocol.hpp"

namespace pb::host {
namespace {

WebKitWebView* g_view = nullptr; // the main view, cleared when it goes

template <class Pending>
Bridge::ResponderFor answer_with(std::shared_ptr<Pending> pending) {
    return [pending](const app::Invocation& inv) {
        return answer_on_main_thread(
            inv, [pending](bool ok, const std::string& payload) { pending->send(reply_envelope(ok, payload)); });
    };
}

bool shows_app_page(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && gets_events(uri);
}

// The channel through the page's web-process module: user messages with the
// invocation's text, answered with the envelope's text.
struct PendingUserReply {
    WebKitUserMessage* message;
    explicit PendingUserReply(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
    ~PendingUserReply() { g_object_unref(message); }
    PendingUserReply(const PendingUserReply&) = delete;
    PendingUserReply& operator=(const PendingUserReply&) = delete;
    void send(const std::string& envelope) {
        GVariant* text = g_variant_new_string(envelope.c_str());
        webkit_user_message_send_reply(message, webkit_user_message_new(kInvokeMessage, text));
    }
};

// A message of another name is not ours (WebKit answers it as unhandled); one
// of ours without a text is refused as an unreadable invocation.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    const bool is_text = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING);
    const std::string text = is_text ? g_variant_get_string(params, nullptr) : "";
    bridge().handle(text, shows_app_page(view), answer_with(std::make_shared<PendingUserReply>(message)));
    return TRUE;
}

// The script message handler, for a web process without the module (one the
// program was updated without, or one that could not load it). Only this
// path makes script values in the window's process.
struct PendingScriptReply {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
    PendingScriptReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingScriptReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
    }
    PendingScriptReply(const PendingScriptReply&) = delete;
    PendingScriptReply& operator=(const PendingScriptReply&) = delete;
    void send(const std::string& envelope) {
        JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

std::string script_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    char* s = jsc_value_to_string(value);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));
    bridge().handle(script_text(value), shows_app_page(g_view), answer_with(pending));
    return TRUE;
}

// The view runs the script itself only for a web process without the module:
// running it from here makes the engine in the window's process too.
void evaluate_in_view(const std::string& scripts) {
    if (!shows_app_page(g_view)) return;
    webkit_web_view_evaluate_javascript(g_view, scripts.c_str(), static_cast<gssize>(scripts.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void on_events_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> scripts(static_cast<std::string*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (reply) g_object_unref(reply);
    if (error && g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE))
        evaluate_in_view(*scripts);
    g_clear_error(&error);
}

void deliver(const std::string& scripts) {
    if (!shows_app_page(g_view)) return;
    WebKitUserMessage* message = webkit_user_message_new(kEventsMessage, g_variant_new_string(scripts.c_str()));
    webkit_web_view_send_message_to_page(g_view, message, nullptr, on_events_delivered, new std::string(scripts));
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
    WebKitUserScript* script = webkit_user_script_new(bridge_script(Channel::WebKitWebProcess).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::pebblehorn", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pebblehorn", nullptr);
}

} // namespace pb::host
