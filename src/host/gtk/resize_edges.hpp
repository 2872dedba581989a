#pragma once
// The frameless main window's resize edges. Without a frame the window has no
// border a player could drag, so a thin band along its edges takes the
// pointer there: it shows the matching resize cursor and a press of the left
// button hands the resize to the window manager. The band lies around the
// page, never over it: the page is inset by the band and keeps every pixel
// it draws (its scrollbar, the title bar's buttons). A maximised or
// full-screen window has no band; the page fills it.
#include <optional>

#include <gtk/gtk.h>

#include "host/host_commands.hpp"

namespace pb::host {

// The band's width, and how far from a corner a press along an edge still
// resizes both sides (logical pixels).
inline constexpr int kResizeBand = 6;
inline constexpr int kResizeCorner = 16;

// The edge a point of a width x height window resizes, none inside the band.
std::optional<Edge> resize_edge_at(double x, double y, int width, int height);

// The cursor name of `edge` ("n-resize", "se-resize", ...).
const char* resize_cursor_name(Edge edge);

// The toolkit's name of `edge`.
GdkWindowEdge gdk_window_edge(Edge edge);

// A frame around `content` with the band, painted in `background`, to be
// `window`'s only child.
GtkWidget* add_resize_edges(GtkWindow* window, GtkWidget* content, const GdkRGBA& background);

// Paints the band of `window` (made by add_resize_edges; none: nothing) in `background`.
void paint_resize_band(GtkWindow* window, const GdkRGBA& background);

} // namespace pb::host
