// The sign-in window on Linux (host/signin_window.hpp): a GTK window with a
// WebKit view on an ephemeral web context of its own.
#include "host/gtk/signin_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "host/signin_window.hpp"

namespace pb::host {

namespace {

// Held by its window, dropped by the window's "destroy".
struct Held {
    std::shared_ptr<SignInWindow> session;
    WebKitWebView* view;
};

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    auto* held = static_cast<Held*>(data);
    const bool allow = uri && held->session->navigation(uri);
    // A page's request for a new window never opens one: it is followed (or
    // refused) in this view.
    if (allow && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_web_view_load_uri(held->view, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (allow) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A page that cannot be loaded ends the sign-in with the engine's reason
// instead of the engine's bare error page. A load that was only replaced by
// another one, or stopped by decide_policy (the redirect page), is no failure;
// WebKit reports neither HTTP error pages nor requests for credentials here.
gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR)
        return FALSE;
    static_cast<Held*>(data)->session->load_failed(error->message ? error->message : "unknown error");
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto session = static_cast<Held*>(data)->session;
    session->destroyed();
}

void drop(gpointer data, GClosure*) { delete static_cast<Held*>(data); }

// Destroying a window inside one of its own signal handlers is unsafe: every
// close goes through an idle callback, aimed at the window current when the
// close was asked for (a new sign-in may have opened another one since).
gboolean close_idle(gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

class GtkSignInToolkit : public SignInToolkit {
public:
    Status open(const std::string& url, const std::shared_ptr<SignInWindow>& session) override {
        WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(ctx));
        g_object_unref(ctx);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(w, std::string(kSignInLabel).c_str());
        gtk_window_set_title(GTK_WINDOW(w), std::string(kSignInTitle).c_str());
        gtk_window_set_default_size(GTK_WINDOW(w), kSignInWidth, kSignInHeight);
        gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
        session->window = w;
        auto* held = new Held{session, view};
        g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), held);
        g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), held);
        g_signal_connect_data(w, "destroy", G_CALLBACK(on_destroy), held, drop, GConnectFlags(0));
        webkit_web_view_load_uri(view, url.c_str());
        gtk_widget_show_all(w);
        return {};
    }

    void close(SignInWindow& session) override {
        g_idle_add(close_idle, g_object_ref(static_cast<GtkWidget*>(session.window)));
    }
};

} // namespace

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host() {
    return pb::host::make_sign_in_window_host(std::make_shared<GtkSignInToolkit>());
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
