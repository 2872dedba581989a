#include "host/gtk/resize_edges.hpp"

#include <array>

namespace pb::host {
namespace {

constexpr int kEdges = 8;

// The four strips along the window's edges, each an input-only window that
// draws nothing: the page shows through.
struct Band {
    GtkWindow* window;
    std::array<GtkWidget*, 4> strips{};
    std::array<GdkCursor*, kEdges> cursors{};
    ~Band() {
        for (GdkCursor* c : cursors)
            if (c) g_object_unref(c);
    }
};

// The pointer's place in the window, in the window's logical pixels.
std::optional<Edge> edge_under(const Band& band, double x_root, double y_root) {
    GtkWidget* w = GTK_WIDGET(band.window);
    GdkWindow* g = gtk_widget_get_window(w);
    if (!g) return std::nullopt;
    int ox = 0, oy = 0;
    gdk_window_get_origin(g, &ox, &oy);
    return resize_edge_at(x_root - ox, y_root - oy, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
}

GdkCursor* cursor_for(Band& band, GdkWindow* g, Edge edge) {
    GdkCursor*& c = band.cursors[static_cast<size_t>(edge)];
    if (!c) c = gdk_cursor_new_from_name(gdk_window_get_display(g), resize_cursor_name(edge));
    return c;
}

gboolean on_pointer(GtkWidget*, GdkEvent* e, gpointer data) {
    auto& band = *static_cast<Band*>(data);
    double x = 0, y = 0;
    if (!gdk_event_get_root_coords(e, &x, &y)) return FALSE;
    if (auto edge = edge_under(band, x, y)) gdk_window_set_cursor(e->any.window, cursor_for(band, e->any.window, *edge));
    return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto& band = *static_cast<Band*>(data);
    if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return TRUE;
    if (auto edge = edge_under(band, e->x_root, e->y_root))
        gtk_window_begin_resize_drag(band.window, gdk_window_edge(*edge), static_cast<gint>(e->button),
                                     static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
    return TRUE;
}

// A maximised or full-screen window cannot be resized: the page gets its edges.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto& band = *static_cast<Band*>(data);
    const bool fixed = e->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    for (GtkWidget* s : band.strips) gtk_widget_set_visible(s, !fixed);
    return FALSE;
}

GtkWidget* make_strip(Band& band, GtkAlign h, GtkAlign v) {
    GtkWidget* strip = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
    gtk_widget_set_halign(strip, h);
    gtk_widget_set_valign(strip, v);
    const bool across = h == GTK_ALIGN_FILL;
    gtk_widget_set_size_request(strip, across ? -1 : kResizeBand, across ? kResizeBand : -1);
    gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(strip, "enter-notify-event", G_CALLBACK(on_pointer), &band);
    g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_pointer), &band);
    g_signal_connect(strip, "button-press-event", G_CALLBACK(on_press), &band);
    return strip;
}

} // namespace

std::optional<Edge> resize_edge_at(double x, double y, int width, int height) {
    const bool left = x < kResizeBand, right = x >= width - kResizeBand;
    const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
    if (!left && !right && !top && !bottom) return std::nullopt;
    const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
    const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
    if ((top && near_left) || (left && near_top)) return Edge::NorthWest;
    if ((top && near_right) || (right && near_top)) return Edge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom)) return Edge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom)) return Edge::SouthEast;
    if (top) return Edge::North;
    if (bottom) return Edge::South;
    return left ? Edge::West : Edge::East;
}

const char* resize_cursor_name(Edge edge) {
    static constexpr const char* names[kEdges] = {"n-resize",  "s-resize",  "e-resize",  "w-resize",
                                                  "ne-resize", "nw-resize", "se-resize", "sw-resize"};
    return names[static_cast<int>(edge)];
}

GdkWindowEdge gdk_window_edge(Edge edge) {
    static constexpr GdkWindowEdge edges[kEdges] = {
        GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_WEST,
        GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST};
    return edges[static_cast<int>(edge)];
}

void add_resize_edges(GtkWindow* window, GtkOverlay* overlay) {
    auto* band = new Band{window};
    band->strips = {make_strip(*band, GTK_ALIGN_FILL, GTK_ALIGN_START), make_strip(*band, GTK_ALIGN_FILL, GTK_ALIGN_END),
                    make_strip(*band, GTK_ALIGN_START, GTK_ALIGN_FILL), make_strip(*band, GTK_ALIGN_END, GTK_ALIGN_FILL)};
    for (GtkWidget* s : band->strips) gtk_overlay_add_overlay(overlay, s);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), band);
    // Freed when the window is finalised, after its strips are gone.
    g_object_set_data_full(G_OBJECT(window), "pb-resize-band", band, [](gpointer data) { delete static_cast<Band*>(data); });
}

} // namespace pb::host
