// window:* commands: the frameless main window's buttons and drag region.
#include "host/host_commands.hpp"

#include <map>
#include <optional>

#include "host/dialogs.hpp"
#include "host/opener_commands.hpp"

namespace pb::host {
namespace {

// The press that started a drag: the window manager wants its position and time.
struct Press {
    // Coordinates are screen (root) positions from x_root/y_root. `known` stays false until a left
    // press has been seen, and until then drag_start asks the pointer instead.
    int x = 0, y = 0;
    guint32 time = GDK_CURRENT_TIME;
    bool known = false;
} g_last_press;

// Connected to the web view by watch_presses. Only primary-button GDK_BUTTON_PRESS events are
// recorded; the double- and triple-click event types are not.
gboolean remember_press(GtkWidget*, GdkEventButton* e, gpointer) {
    if (e->type == GDK_BUTTON_PRESS && e->button == 1)
        g_last_press = {static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time, true};
    return FALSE; // the page still gets the press
}

// Once any left press has been recorded, that press is returned. Otherwise the default seat's
// pointer gives its current screen position, and the time stays GDK_CURRENT_TIME.
Press drag_start(GtkWindow* w) {
    if (g_last_press.known) return g_last_press;
    Press p;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
    return p;
}

void start_move(GtkWindow* w) {
    Press p = drag_start(w);
    // Button 1 matches the button remember_press records.
    gtk_window_begin_move_drag(w, 1, p.x, p.y, p.time);
}

// Gives none when "edge" is absent, not a string, or not one of the eight lowercase compass keys.
// The match is exact, so "NE" gives none.
std::optional<GdkWindowEdge> edge_of(const Json& args) {
    static const std::map<std::string, GdkWindowEdge> edges = {
        {"n", GDK_WINDOW_EDGE_NORTH}, {"s", GDK_WINDOW_EDGE_SOUTH},
        {"e", GDK_WINDOW_EDGE_EAST}, {"w", GDK_WINDOW_EDGE_WEST},
        {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
        {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}};
    auto it = args.find("edge");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    auto e = edges.find(it->get<std::string>());
    if (e == edges.end()) return std::nullopt;
    return e->second;
}

void start_resize(GtkWindow* w, const Json& args, app::Responder& r) {
    auto edge = edge_of(args);
    // The reply is an error and no resize drag starts.
    if (!edge) return r.reply_error("invalid args `edge` for command `window:start_resize_dragging`");
    Press p = drag_start(w);
    gtk_window_begin_resize_drag(w, *edge, 1, p.x, p.y, p.time);
    // The reply comes only after the drag has been handed to the window manager.
    r.reply(nullptr);
}

bool is_maximized(GtkWindow* w) { return gtk_window_is_maximized(w); }

using WindowOp = void (*)(GtkWindow*);
// The function-local static is built once, on the first call, and shared by every later lookup.
const std::map<std::string, WindowOp>& window_ops() {
    static const std::map<std::string, WindowOp> ops = {
        {"window:minimize", [](GtkWindow* w) { gtk_window_iconify(w); }},
        {"window:maximize", [](GtkWindow* w) { gtk_window_maximize(w); }},
        {"window:unmaximize", [](GtkWindow* w) { gtk_window_unmaximize(w); }},
        {"window:toggle_maximize",
         [](GtkWindow* w) { is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); }},
        {"window:close", [](GtkWindow* w) { gtk_window_close(w); }},
        {"window:hide", [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }},
        {"window:show", [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }},
        {"window:set_focus", [](GtkWindow* w) { gtk_window_present(w); }},
        {"window:start_dragging", start_move},
    };
    return ops;
}

// False means the command is not a window command known here, so the caller treats it as
// unhandled. The two commands that reply with something other than null are handled before the
// table lookup.
bool run_window_command(const std::string& cmd, const Json& args, app::Responder& r, GtkWindow* w) {
    if (cmd == "window:is_maximized") {
        r.reply(is_maximized(w));
        return true;
    }
    if (cmd == "window:start_resize_dragging") {
        start_resize(w, args, r);
        return true;
    }
    auto it = window_ops().find(cmd);
    if (it == window_ops().end()) return false;
    r.reply(nullptr); // answer first: closing ends the page
    it->second(w);
    return true;
}

} // namespace

void watch_presses(GtkWidget* view) { g_signal_connect(view, "button-press-event", G_CALLBACK(remember_press), nullptr); }

bool run_host_command(const std::string& cmd, const Json& args, std::shared_ptr<app::Responder> responder,
                      GtkWindow* window) {
    // rfind(prefix, 0) == 0 tests for a prefix. Only the dialog commands take the shared responder
    // itself, so they can reply later.
    if (cmd.rfind("window:", 0) == 0) return run_window_command(cmd, args, *responder, window);
    if (cmd.rfind("dialog:", 0) == 0) return run_dialog_command(cmd, args, std::move(responder), window);
    if (cmd.rfind("opener:", 0) == 0) return run_opener_command(cmd, args, *responder);
    return false;
}

} // namespace pb::host
