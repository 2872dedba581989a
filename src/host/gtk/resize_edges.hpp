#pragma once
// The frameless main window's resize edges. Without a frame the window has no
// border a player could drag, so a thin band along its edges, above the page,
// takes the pointer there: it shows the matching resize cursor and a press of
// the left button hands the resize to the window manager. The page gets every
// press inside the band. A maximised, full-screen or tiled window has no band.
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

// Puts the band over `overlay`'s main child, `window`'s only content.
void add_resize_edges(GtkWindow* window, GtkOverlay* overlay);

} // namespace pb::host
