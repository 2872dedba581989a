/*
 * Gives the core a main window it may hide, minimise or bring back from any thread. Each request
 * is queued to the main thread. A request is skipped once GTK has destroyed the window, because
 * destruction clears window_ through the weak pointer.
 */
#include "host/gtk/core_window.hpp"

#include "core/main_window.hpp"
#include "host/main_thread.hpp"

namespace pb::host {
namespace {

class GtkMainWindow : public window::MainWindow {
public:
    explicit GtkMainWindow(GtkWindow* w) : window_(w) { g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&window_)); }
    void hide() override {
        run([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }
    void minimize() override {
        run([](GtkWindow* w) { gtk_window_iconify(w); });
    }
    void show_and_restore() override {
        run([](GtkWindow* w) {
            gtk_widget_show(GTK_WIDGET(w));
            gtk_window_deiconify(w);
            gtk_window_present(w);
        });
    }

private:
    // A window that is gone (the launcher closing) is left alone.
    void run(void (*op)(GtkWindow*)) {
        on_main_thread([this, op] {
            if (window_) op(window_);
        });
    }
    GtkWindow* window_;
};

} // namespace

void serve_main_window(GtkWindow* window) {
    // The object is created on the first call only, so a later call installs the same object
    // holding the first window.
    static GtkMainWindow* served = new GtkMainWindow(window);
    window::set_main_window(served);
}

} // namespace pb::host
