/*
 * Builds the launcher's web context, its one window and the web view in it, and wires the view's
 * signals. make_web_context comes first (schemes, memory settings, automation); create_main_window
 * then fills the file-wide g_main, which the signal handlers read because they get no user data;
 * show_main_window starts the start page loading. Navigation stays on app URIs and new windows are
 * refused. A web process that ends is reloaded until g_reloads refuses, and then a modal error
 * dialog ends the process when closed. The background the page reports repaints the resize band.
 */
#include "host/gtk/main_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/gtk/engine_tuning.hpp"
#include "host/gtk/resize_edges.hpp"
#include "host/gtk/schemes.hpp"
#include "host/gtk/window_watch.hpp"
#include "host/page_channel.hpp"
#include "host/page_reloads.hpp"
#include "host/start.hpp"

namespace pb::host {
namespace {

// Filled by create_main_window; every handler below reaches the window and view through it.
MainWindow g_main;

// Returning TRUE after ignoring the decision stops the action; returning FALSE leaves WebKit's
// default, which goes ahead. New-window actions are always stopped, and decision types other than
// navigation get the default.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* req = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    const char* uri = webkit_uri_request_get_uri(req);
    if (uri && is_app_uri(uri)) return FALSE; // the default: use
    // A navigation whose request has no URI, or one that is not an app URI, is dropped.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A null result to "create" means no new view is made for the page's request.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's close request destroys the window, and make_window ties "destroy" to gtk_main_quit,
// so the event loop ends too.
void on_close_request(WebKitWebView*, gpointer) {
    if (g_main.window) gtk_widget_destroy(GTK_WIDGET(g_main.window));
}

// A page whose web process ends is loaded again; when it ends again soon
// after, the player is told and the launcher ends (host/page_reloads.hpp).
PageReloads g_reloads;

// A crash and any reason the switch does not list both fall through to "it crashed".
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it used more memory than allowed";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended";
    case WEBKIT_WEB_PROCESS_CRASHED: break;
    }
    return "it crashed";
}

// Any response, including closing the dialog, ends the process with status 1, so the launcher
// stays up only while the dialog is open.
[[noreturn]] void end_after_page_failure(GtkDialog*, int, gpointer) { end_process(1); }

// The launcher cannot go on: the player reads why in a dialog over the
// window (with --automation too: the window's tests read it), and closing it
// ends the launcher.
void tell_page_failed(WebKitWebProcessTerminationReason reason) {
    // One notice serves both outputs: its heading is the dialog's main text and its detail the
    // secondary text.
    const StartNotice notice = page_lost(page_ended_again(termination_reason(reason)), running_game_names());
    tell(notice, true, nullptr); // the line on standard error
    GtkWidget* d = gtk_message_dialog_new(g_main.window, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          notice.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", notice.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(d), std::string(kProductName).c_str());
    g_signal_connect(d, "response", G_CALLBACK(end_after_page_failure), nullptr);
    gtk_widget_show(d);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // reload_at gets the monotonic time in microseconds; when it refuses because the process ended
    // again too soon, the failure dialog replaces the reload.
    if (!g_reloads.reload_at(g_get_monotonic_time())) return tell_page_failed(reason);
    std::fprintf(stderr, "The page's web process ended (%s): loading the page again\n", termination_reason(reason));
    // The page is marked as starting again before the load, as create_main_window does before the
    // first view; on_load_changed marks it running once the load commits.
    note_page_starting();
    webkit_web_view_load_uri(view, std::string(kStartPage).c_str());
}

// The page's process has reported itself and shows the page.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) note_page_running();
}

// The app page's background, told by its web process's module: the band
// around the page is painted in it, so the restored window has no frame of
// another colour, in either theme.
gboolean on_page_background(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    // Messages of other names return FALSE so that other "user-message-received" handlers, such as
    // the page bridge's, can still take them.
    if (g_strcmp0(webkit_user_message_get_name(message), kBackgroundMessage) != 0) return FALSE;
    GVariant* text = webkit_user_message_get_parameters(message);
    const char* uri = webkit_web_view_get_uri(view);
    GdkRGBA colour;
    // The band is repainted only if the parameter is a string, the view is on an app URI, the text
    // parses and the colour is fully opaque; "rgba(0,0,0,0.5)" parses with alpha 0.5 and is
    // skipped. The message counts as handled either way.
    if (text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING) && uri && is_app_uri(uri) &&
        gdk_rgba_parse(&colour, g_variant_get_string(text, nullptr)) && colour.alpha == 1.0)
        paint_resize_band(g_main.window, colour);
    return TRUE;
}

// Each session's request for a new view gets the main view, so WebDriver drives that view.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return g_main.view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    // The session gets the launcher's name and version 1.0.1; the local reference is dropped once
    // it has been handed over.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Pebblehorn");
    webkit_application_info_set_version(info, 1, 0, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

WebKitSettings* make_settings(const HostOptions& options) {
    WebKitSettings* s = webkit_settings_new();
    // view_composites decides: ALWAYS under automation, NEVER otherwise.
    webkit_settings_set_hardware_acceleration_policy(s, view_composites(options.automation)
                                                            ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(s, developer_tools_wanted());
    // Scripts cannot open windows on their own, and swipe gestures do not move back or forward.
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_javascript(s, TRUE);
    return s;
}

WebKitWebView* make_view(WebKitWebContext* ctx, const AppConfig& config, const HostOptions& options) {
    WebKitSettings* settings = make_settings(options);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The settings and content manager are given as construct properties; the view holds them from
    // here on, so the local references are dropped next.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings,
        "user-content-manager", ucm, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    // Each 0–255 channel is scaled to 0–1 for GdkRGBA: 255 becomes 1.0 and 128 about 0.502, always
    // fully opaque.
    const Rgb rgb = split_rgb(config.window.background_rgb);
    GdkRGBA bg{rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_close_request), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_background), nullptr);
    return view;
}

// The window opens at the configured default size, centred, with the configured minimum;
// destroying it quits gtk_main.
GtkWindow* make_window(const WindowConfig& wc) {
    auto* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w, wc.title.c_str());
    gtk_window_set_default_size(w, wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    // With only GDK_HINT_MIN_SIZE set, just min_width and min_height are read; the other fields
    // stay zero.
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(w, wc.decorated);
    gtk_window_set_resizable(w, TRUE);
    gtk_window_set_icon_name(w, "pebblehorn");
    gtk_widget_set_name(GTK_WIDGET(w), wc.label.c_str());
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return w;
}

} // namespace

// The memory settings go both to the data manager, for network processes started after this call,
// and to the new context; they are freed once both have been given them.
WebKitWebContext* make_web_context(const AppConfig& config, const HostOptions& options) {
    WebKitMemoryPressureSettings* memory = memory_pressure_settings();
    webkit_website_data_manager_set_memory_pressure_settings(memory); // network processes started from now on
    auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    register_schemes(ctx, config);
    // An empty directory sets no module directory, so the page falls back to the script message
    // handler path of the page bridge.
    if (!options.web_process_dir.empty())
        webkit_web_context_set_web_extensions_directory(ctx, options.web_process_dir.c_str());
    // Automation is allowed only when the option asks for it.
    if (options.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    return ctx;
}

// The window must exist before the view: the handlers and the resize band use g_main.window.
MainWindow create_main_window(WebKitWebContext* ctx, const AppConfig& config, const HostOptions& options) {
    g_main.window = make_window(config.window);
    note_page_starting(); // the view's page process starts from here
    g_main.view = make_view(ctx, config, options);
    // Without a frame the window's edges are a band around the page.
    GtkWidget* content = GTK_WIDGET(g_main.view);
    // Without a frame the view is wrapped in the resize band, painted in the same background
    // colour make_view set on the view.
    if (!config.window.decorated) {
        GdkRGBA bg;
        webkit_web_view_get_background_color(g_main.view, &bg);
        content = add_resize_edges(g_main.window, content, bg);
    }
    gtk_container_add(GTK_CONTAINER(g_main.window), content);
    // The caller gets a copy of the two pointers; the handlers keep reading g_main.
    return g_main;
}

void show_main_window(const MainWindow& main) {
    // The web process starts while the window maps and the setup step runs;
    // the page's commands wait in the main loop until both are done.
    webkit_web_view_load_uri(main.view, std::string(kStartPage).c_str());
    // The load is started before the window is shown, so the web process starts up while the
    // window maps.
    gtk_widget_show_all(GTK_WIDGET(main.window));
}

} // namespace pb::host
