/*
 * Gives the frameless window resize edges. add_resize_edges wraps the page in an event box with
 * its own window, insets the page by kResizeBand on each side, and connects pointer, press and
 * window-state handlers that all share one Band stored on the window. Pointer events on the frame
 * find their edge with resize_edge_at and set the matching cursor; a primary-button press there
 * hands a resize drag to the window manager. Maximising or going full screen drops the inset and
 * turns the band off, and paint_resize_band later recolours the band through the Band's CSS
 * provider.
 */
#include "host/gtk/resize_edges.hpp"

#include <array>
#include <string>

namespace pb::host {
namespace {

// The count of Edge values; both tables near the end are indexed by an Edge's integer value, so
// they must list the edges in the order of Edge's values.
constexpr int kEdges = 8;

// The frame around the page: its own window, painted in the page's
// background, takes the pointer in the band; the page inside it is inset by
// the band while the window can be resized.
struct Band {
    GtkWindow* window;
    GtkWidget* frame;
    GtkWidget* content;
    // Owned by the Band and released in its destructor; the frame's style context uses it, so
    // recolouring only reloads this provider.
    GtkCssProvider* paint = gtk_css_provider_new(); // the frame's colour
    bool active = true; // false while maximised or full screen
    // One cursor for each edge, made the first time it is needed and null until then.
    std::array<GdkCursor*, kEdges> cursors{};
    ~Band() {
        for (GdkCursor* c : cursors)
            if (c) g_object_unref(c);
        g_object_unref(paint);
    }
};

// The key under which the Band is stored on the window, so paint_resize_band can find it.
constexpr char kBandData[] = "pb-resize-band";

// The pointer's place in the window, in the window's logical pixels; only
// for the frame's own events (the page's pass through it unhandled).
std::optional<Edge> edge_under(const Band& band, GdkWindow* event_window, double x_root, double y_root) {
    // Events from windows other than the frame's own, such as the page's, give no edge, and
    // neither does an inactive band.
    if (!band.active || event_window != gtk_widget_get_window(band.frame)) return std::nullopt;
    GtkWidget* w = GTK_WIDGET(band.window);
    GdkWindow* g = gtk_widget_get_window(w);
    if (!g) return std::nullopt;
    int ox = 0, oy = 0;
    // Root coordinates minus the window's origin give window-relative ones: a pointer at root
    // (1003, 500) over a window at (1000, 200) is at (3, 300), inside the 6-pixel left band.
    gdk_window_get_origin(g, &ox, &oy);
    return resize_edge_at(x_root - ox, y_root - oy, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
}

GdkCursor* cursor_for(Band& band, GdkWindow* g, Edge edge) {
    // A reference into the cache, so a newly made cursor is stored for later events.
    GdkCursor*& c = band.cursors[static_cast<size_t>(edge)];
    if (!c) c = gdk_cursor_new_from_name(gdk_window_get_display(g), resize_cursor_name(edge));
    return c;
}

gboolean on_pointer(GtkWidget*, GdkEvent* e, gpointer data) {
    auto& band = *static_cast<Band*>(data);
    double x = 0, y = 0;
    // Every path returns FALSE, so the event always goes on to other handlers.
    if (!gdk_event_get_root_coords(e, &x, &y)) return FALSE;
    if (auto edge = edge_under(band, e->any.window, x, y))
        gdk_window_set_cursor(e->any.window, cursor_for(band, e->any.window, *edge));
    return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto& band = *static_cast<Band*>(data);
    // Only single presses of the primary button count; a GDK_2BUTTON_PRESS or any other button is
    // passed on.
    if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto edge = edge_under(band, e->window, e->x_root, e->y_root);
    if (!edge) return FALSE;
    // TRUE keeps the press that started the drag from reaching the page.
    gtk_window_begin_resize_drag(band.window, gdk_window_edge(*edge), static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
    return TRUE;
}

void set_inset(Band& band, bool active) {
    band.active = active;
    // While the band is active the page sits kResizeBand (6) pixels in from every side; otherwise
    // it fills the frame.
    const int inset = active ? kResizeBand : 0;
    gtk_widget_set_margin_start(band.content, inset);
    gtk_widget_set_margin_end(band.content, inset);
    gtk_widget_set_margin_top(band.content, inset);
    gtk_widget_set_margin_bottom(band.content, inset);
}

// A maximised or full-screen window cannot be resized: the page fills it.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto& band = *static_cast<Band*>(data);
    const bool fixed = e->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    // The inset changes only when the state disagrees with the band: with the band active and the
    // window just maximised, fixed and active are both true, so the inset drops to 0 and the band
    // turns off.
    if (fixed == band.active) set_inset(band, !fixed);
    return FALSE;
}

// The frame's colour: the page's background, so the band looks like the page's edge.
void paint_frame(Band& band, const GdkRGBA& background) {
    // The colour text is copied into the CSS rule and then freed.
    char* colour = gdk_rgba_to_string(&background);
    // The selector matches the widget name add_resize_edges gives the frame.
    const std::string css = std::string("#pb-resize-frame { background-color: ") + colour + "; }";
    g_free(colour);
    gtk_css_provider_load_from_data(band.paint, css.c_str(), -1, nullptr);
}

} // namespace

// Worked in a 1280 x 780 window: (3, 10) is in the left band and within 16 of the top, so
// NorthWest; (3, 400) is only in the left band, so West; (640, 778) has y at least 774, so South;
// (640, 400) gives none.
std::optional<Edge> resize_edge_at(double x, double y, int width, int height) {
    const bool left = x < kResizeBand, right = x >= width - kResizeBand;
    const bool top = y < kResizeBand, bottom = y >= height - kResizeBand;
    if (!left && !right && !top && !bottom) return std::nullopt;
    const bool near_left = x < kResizeCorner, near_right = x >= width - kResizeCorner;
    const bool near_top = y < kResizeCorner, near_bottom = y >= height - kResizeCorner;
    // Corners are checked before single sides, so a point in a band near a corner resizes both
    // sides.
    if ((top && near_left) || (left && near_top)) return Edge::NorthWest;
    if ((top && near_right) || (right && near_top)) return Edge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom)) return Edge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom)) return Edge::SouthEast;
    if (top) return Edge::North;
    if (bottom) return Edge::South;
    // Here neither top nor bottom holds, so the point is in the left or right band.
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

GtkWidget* add_resize_edges(GtkWindow* window, GtkWidget* content, const GdkRGBA& background) {
    GtkWidget* frame = gtk_event_box_new();
    // A visible window gives the box its own GDK window, which paints the background and is the
    // window edge_under compares events against.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(frame), TRUE);
    gtk_container_add(GTK_CONTAINER(frame), content);
    // One Band on the heap is shared as user data by all four handlers.
    auto* band = new Band{window, frame, content};
    gtk_widget_set_name(frame, "pb-resize-frame");
    gtk_style_context_add_provider(gtk_widget_get_style_context(frame), GTK_STYLE_PROVIDER(band->paint),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    paint_frame(*band, background);
    set_inset(*band, true);
    // The frame must ask for motion, enter and press events to get the signals connected below.
    gtk_widget_add_events(frame, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(frame, "enter-notify-event", G_CALLBACK(on_pointer), band);
    g_signal_connect(frame, "motion-notify-event", G_CALLBACK(on_pointer), band);
    g_signal_connect(frame, "button-press-event", G_CALLBACK(on_press), band);
    // Window state is watched on the toplevel, since maximising and full screen are states of the
    // window, not of the frame.
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), band);
    // Freed when the window is finalised, after its frame is gone.
    g_object_set_data_full(G_OBJECT(window), kBandData, band, [](gpointer data) { delete static_cast<Band*>(data); });
    return frame;
}

void paint_resize_band(GtkWindow* window, const GdkRGBA& background) {
    // A window that add_resize_edges never wrapped has no Band, and nothing is painted.
    if (auto* band = static_cast<Band*>(g_object_get_data(G_OBJECT(window), kBandData))) paint_frame(*band, background);
}

} // namespace pb::host
