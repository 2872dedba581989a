// The frameless main window's buttons and drag region.
#include "host/gtk/window_control.hpp"

#include "host/gtk/resize_edges.hpp"

namespace pb::host {
namespace {

// The press that started a drag: the window manager wants its position and time.
struct Press {
    int x = 0, y = 0;
    guint32 time = GDK_CURRENT_TIME;
    bool known = false;
} g_last_press;

gboolean remember_press(GtkWidget*, GdkEventButton* e, gpointer) {
    if (e->type == GDK_BUTTON_PRESS && e->button == 1)
        g_last_press = {static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time, true};
    return FALSE; // the page still gets the press
}

GdkDevice* pointer_of(GtkWindow* w) {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w))));
}

// Whether the left button is held now. The page asks for a drag from its
// mousedown; when the request arrives after the button went up (a quick
// click), a drag would follow the pointer until the next click.
bool primary_button_down(GtkWindow* w) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
    if (!g) return false;
    GdkModifierType mask{};
    gdk_device_get_state(pointer_of(w), g, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

Press drag_start(GtkWindow* w) {
    if (g_last_press.known) return g_last_press;
    Press p;
    gdk_device_get_position(pointer_of(w), nullptr, &p.x, &p.y);
    return p;
}

} // namespace

GtkWindowControl::GtkWindowControl(GtkWindow* window, GtkWidget* view) : window_(window) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(remember_press), nullptr);
}

WindowFacts GtkWindowControl::facts() {
    WindowFacts f;
    GtkWidget* w = GTK_WIDGET(window_);
    GdkWindow* g = gtk_widget_get_window(w);
    const int scale = gtk_widget_get_scale_factor(w);
    f.scale = scale;
    f.visible = gtk_widget_is_visible(w);
    f.focused = gtk_window_is_active(window_);
    f.minimized = g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
    f.title = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    // Without a frame the window is all content: both answers are the same.
    f.outer_x = f.inner_x = x * scale;
    f.outer_y = f.inner_y = y * scale;
    f.outer_width = f.inner_width = width * scale;
    f.outer_height = f.inner_height = height * scale;
    return f;
}

void GtkWindowControl::start_dragging() {
    if (!primary_button_down(window_)) return;
    Press p = drag_start(window_);
    gtk_window_begin_move_drag(window_, 1, p.x, p.y, p.time);
}

void GtkWindowControl::start_resize_dragging(Edge edge) {
    if (!primary_button_down(window_)) return;
    Press p = drag_start(window_);
    gtk_window_begin_resize_drag(window_, gdk_window_edge(edge), 1, p.x, p.y, p.time);
}

} // namespace pb::host
