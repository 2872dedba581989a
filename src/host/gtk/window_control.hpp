#pragma once
// The GTK main window as the page's title bar drives it (host/host_commands.hpp).
#include <gtk/gtk.h>

#include "host/host_commands.hpp"

namespace pb::host {

class GtkWindowControl : public WindowControl {
public:
    // Remembers the view's left-button presses, which window drags start from.
    GtkWindowControl(GtkWindow* window, GtkWidget* view);
    void minimize() override { gtk_window_iconify(window_); }
    void maximize() override { gtk_window_maximize(window_); }
    void unmaximize() override { gtk_window_unmaximize(window_); }
    bool is_maximized() override { return gtk_window_is_maximized(window_); }
    WindowFacts facts() override;
    void close() override { gtk_window_close(window_); }
    void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
    void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
    void set_focus() override { gtk_window_present(window_); }
    void start_dragging() override;
    void start_resize_dragging(Edge edge) override;

private:
    GtkWindow* window_;
};

} // namespace pb::host
