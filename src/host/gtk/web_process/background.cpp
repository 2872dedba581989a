// The app page's background, told to the window, which paints the band
// around the page in it (host/page_channel.hpp). A script in a world of the
// module's own, which the page's scripts never see, watches the page's root
// and body for changes of their attributes (the theme is one of them) and
// tells each new colour once.
#include <webkit2/webkit-web-extension.h>

#include "host/app_origin.hpp"
#include "host/gtk/web_process/module.hpp"
#include "host/page_channel.hpp"

namespace pb::web_process {
namespace {

WebKitWebExtension* g_extension = nullptr;
WebKitScriptWorld* g_world = nullptr;

// Called with the function that tells the window a colour.
constexpr char kWatchBackground[] = R"((tell) => {
  let told = '';
  const painted = (c) => c && c !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(c);
  const check = () => {
    const root = document.documentElement;
    if (!root) return;
    let colour = document.body ? getComputedStyle(document.body).backgroundColor : '';
    if (!painted(colour)) colour = getComputedStyle(root).backgroundColor;
    if (!painted(colour) || colour === told) return;
    told = colour;
    tell(colour);
  };
  const watch = () => {
    const changes = new MutationObserver(check);
    changes.observe(document.documentElement, {attributes: true});
    if (document.body) changes.observe(document.body, {attributes: true});
    check();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch, {once: true});
  else watch();
  addEventListener('load', check, {once: true});
})";

// tell(colour), with the page's id as `data`.
void tell(JSCValue* colour, gpointer data) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, *static_cast<guint64*>(data));
    if (!page || !jsc_value_is_string(colour)) return;
    char* text = jsc_value_to_string(colour);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(host::kBackgroundMessage, g_variant_new_string(text)),
                                         nullptr, nullptr, nullptr);
    g_free(text);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!webkit_frame_is_main_frame(frame) || !uri || !host::is_app_uri(uri)) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, g_world);
    const guint64 id = webkit_web_page_get_id(page);
    JSCValue* fn = jsc_value_new_function(ctx, nullptr, G_CALLBACK(tell), g_memdup2(&id, sizeof id), g_free,
                                          G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* watch = jsc_context_evaluate(ctx, kWatchBackground, -1);
    if (watch && jsc_value_is_function(watch))
        if (JSCValue* r = jsc_value_function_call(watch, JSC_TYPE_VALUE, fn, G_TYPE_NONE)) g_object_unref(r);
    jsc_context_clear_exception(ctx);
    if (watch) g_object_unref(watch);
    g_object_unref(fn);
    g_object_unref(ctx);
}

} // namespace

void tell_page_background(WebKitWebExtension* extension) {
    g_extension = extension;
    g_world = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}

} // namespace pb::web_process
