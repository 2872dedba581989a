// The bridge's channel on the page's side. The post function exists only on
// the window of a main frame showing the app origin, in the page's own script
// world; a subframe, another origin or another world never gets it. The
// window checks again that its view shows the app page before it runs anything.
#include <memory>

#include <webkit2/webkit-web-extension.h>

#include "host/app_origin.hpp"
#include "host/gtk/web_process/module.hpp"
#include "host/page_channel.hpp"

namespace pb::web_process {
namespace {

using host::kInvokeMessage;

WebKitWebExtension* g_extension = nullptr;

// The page's callbacks, held until the view's reply (or its failure) is back.
struct Waiting {
    JSCValue* resolve;
    JSCValue* reject;
    Waiting(JSCValue* res, JSCValue* rej)
        : resolve(JSC_VALUE(g_object_ref(res))), reject(JSC_VALUE(g_object_ref(rej))) {}
    ~Waiting() {
        g_object_unref(resolve);
        g_object_unref(reject);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

void call_with_text(JSCValue* fn, const char* text) {
    if (JSCValue* r = jsc_value_function_call(fn, G_TYPE_STRING, text, G_TYPE_NONE)) g_object_unref(r);
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
    if (!reply) {
        call_with_text(waiting->reject, error ? error->message : "the launcher did not answer");
        g_clear_error(&error);
        return;
    }
    GVariant* text = webkit_user_message_get_parameters(reply);
    if (g_strcmp0(webkit_user_message_get_name(reply), kInvokeMessage) == 0 && text &&
        g_variant_is_of_type(text, G_VARIANT_TYPE_STRING))
        call_with_text(waiting->resolve, g_variant_get_string(text, nullptr));
    else
        call_with_text(waiting->reject, "the launcher's reply is not a reply to an invocation");
    g_object_unref(reply);
}

// post(text, resolve, reject), with the page's id as `data`.
void post(JSCValue* text, JSCValue* resolve, JSCValue* reject, gpointer data) {
    JSCContext* ctx = jsc_context_get_current();
    if (!jsc_value_is_string(text) || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) {
        jsc_context_throw(ctx, "post takes a text and two functions");
        return;
    }
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, *static_cast<guint64*>(data));
    if (!page) {
        jsc_context_throw(ctx, "the page is gone");
        return;
    }
    char* body = jsc_value_to_string(text);
    if (!body || !g_utf8_validate(body, -1, nullptr)) {
        g_free(body);
        jsc_context_throw(ctx, "the invocation is not valid text");
        return;
    }
    WebKitUserMessage* message = webkit_user_message_new(kInvokeMessage, g_variant_new_string(body));
    g_free(body);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, new Waiting(resolve, reject));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!webkit_frame_is_main_frame(frame) || !uri || !host::is_app_uri(uri)) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    const guint64 id = webkit_web_page_get_id(page);
    JSCValue* fn = jsc_value_new_function(ctx, host::kPagePostFunction, G_CALLBACK(post), g_memdup2(&id, sizeof id),
                                          g_free, G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* window = jsc_context_get_global_object(ctx);
    // Neither writable, nor configurable, nor listed: the page cannot swap it.
    jsc_value_object_define_property_data(window, host::kPagePostFunction, JSCValuePropertyFlags(0), fn);
    g_object_unref(window);
    g_object_unref(fn);
    g_object_unref(ctx);
}

// The window's events: run in the main frame while it shows the app origin.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), host::kEventsMessage) != 0) return FALSE;
    GVariant* script = webkit_user_message_get_parameters(message);
    // The 4.1 module API marks the page's main frame as deprecated but has
    // nothing else that reaches the frame's script context.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
    if (script && g_variant_is_of_type(script, G_VARIANT_TYPE_STRING) && uri && host::is_app_uri(uri)) {
        JSCContext* ctx = webkit_frame_get_js_context(frame);
        gsize length = 0;
        const char* text = g_variant_get_string(script, &length);
        if (JSCValue* r = jsc_context_evaluate(ctx, text, static_cast<gssize>(length))) g_object_unref(r);
        jsc_context_clear_exception(ctx);
        g_object_unref(ctx);
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(host::kEventsMessage, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

void offer_page_channel(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

} // namespace pb::web_process
