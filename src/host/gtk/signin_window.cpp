#include "host/gtk/signin_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>

#include "host/main_thread.hpp"

namespace pb::host {

namespace {

// Lives as long as its window; deleted by the window's "destroy".
struct SignInWindow {
    GtkWidget* window = nullptr;
    accounts::SignInWindowEvents events;
};

SignInWindow* g_current = nullptr; // main thread only

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    auto* self = static_cast<SignInWindow*>(data);
    const bool allow = uri && self->events.on_navigation(uri);
    // A page's request for a new window never opens one: it is followed (or
    // refused) in this view.
    if (allow && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(self->window), "view")), uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (allow) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A page that cannot be loaded ends the sign-in with the engine's reason
// instead of the engine's bare error page. A load that was only replaced by
// another one, or stopped by decide_policy (the redirect page), is no failure.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR)
        return FALSE;
    auto* self = static_cast<SignInWindow*>(data);
    if (self->events.on_load_failed) self->events.on_load_failed(error->message ? error->message : "unknown error");
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<SignInWindow*>(data);
    if (g_current == self) g_current = nullptr;
    auto destroyed = std::move(self->events.on_destroyed);
    delete self;
    if (destroyed) destroyed();
}

// Destroying a window inside one of its own signal handlers is unsafe: every
// close goes through an idle callback, aimed at the window current when the
// close was asked for (a new sign-in may have opened another one since).
gboolean close_idle(gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

GtkWidget* build_window(const std::string& url, SignInWindow* self) {
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx));
    g_object_unref(ctx);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(w, "ms-auth");
    gtk_window_set_title(GTK_WINDOW(w), "Sign in with Microsoft - Pebblehorn");
    gtk_window_set_default_size(GTK_WINDOW(w), 520, 680);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    g_object_set_data(G_OBJECT(w), "view", view);
    self->window = w;
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), self);
    g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), self);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), self);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(w);
    return w;
}

class GtkSignInWindowHost : public accounts::SignInWindowHost {
public:
    Status open(const std::string& url, accounts::SignInWindowEvents events) override {
        auto built = std::make_shared<std::promise<bool>>();
        auto done = built->get_future();
        on_main_thread([=]() mutable {
            auto* self = new SignInWindow{nullptr, std::move(events)};
            g_current = self;
            built->set_value(build_window(url, self) != nullptr);
        });
        if (!done.get()) return Error("could not create the sign-in window");
        return {};
    }

    void close() override {
        on_main_thread([] {
            if (g_current) g_idle_add(close_idle, g_object_ref(g_current->window));
        });
    }
};

} // namespace

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host() {
    return std::make_shared<GtkSignInWindowHost>();
}

} // namespace pb::host

// The launcher installs the window before main runs; the linker keeps this
// object through the anchor named in src/host/CMakeLists.txt.
extern "C" {
int pb_host_sign_in_window_anchor = 0;
}
namespace {
const bool g_installed = (pb::accounts::set_sign_in_window_host(pb::host::make_sign_in_window_host()), true);
}
