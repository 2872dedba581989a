// pebblehorn on Linux: the desktop launcher. Start-up, in order: the window's
// own process, split off and watched (host/gtk/window_watch.hpp), the desktop
// components (dialogs, opener), the command bodies, the compiled-in
// configuration (built on an 8 MiB thread), the toolkit, then, when ready, the
// window "main" and the setup step; afterwards commands are served from the
// main loop until the window closes. The command line: host/start_options.hpp;
// what a failure to start tells the player: host/start.hpp.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "host/bridge.hpp"
#include "host/checked_opener.hpp"
#include "host/config.hpp"
#include "host/gtk/core_window.hpp"
#include "host/gtk/engine_tuning.hpp"
#include "host/gtk/gio_opener.hpp"
#include "host/gtk/main_window.hpp"
#include "host/gtk/page_bridge.hpp"
#include "host/gtk/window_watch.hpp"
#include "host/start.hpp"
#include "host/start_options.hpp"
#include "platform/self_exe.hpp"

namespace {

// The notice in a message dialog, when there is a display to show it on.
void show_notice(const pb::host::StartNotice& n) {
    int no_argc = 0;
    if (!gtk_init_check(&no_argc, nullptr)) return;
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, n.error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_CLOSE, "%s", n.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", n.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(d), std::string(pb::host::kProductName).c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

} // namespace

// The window runs in a process of its own, split off before any library
// starts; this one watches it (host/gtk/window_watch.hpp).
[[gnu::section(".preinit_array"), gnu::used]] static auto* const watch_window = &pb::platform::watch_from_start;

int main(int argc, char** argv) {
    using namespace pb::host;
    tell_if_window_crashed(show_notice);
    start_watched_window();
    StartOptions start;
    if (int rc = read_start_options(pb::platform::own_arguments(argc, argv), start)) return rc;
    set_engine_environment(view_composites(start.automation)); // before any other thread starts
    HostOptions options;
    options.automation = start.automation;
    // A second launcher on the same data folder says so and ends before it
    // shows a window or touches a file.
    if (auto refused = data_folder_notice(pb::app::lock_data_root())) fail_start(*refused, start.automation, show_notice);
    std::error_code ec;
    if (auto dir = beside_executable("web-process"); !dir.empty() && std::filesystem::is_directory(dir, ec))
        options.web_process_dir = dir.string();
    static GioOpener gio;
    static CheckedOpener opener(gio);
    pb::platform::set_opener(&opener);
    const AppConfig& config = build_config();

    g_set_prgname("pebblehorn");
    GError* err = nullptr;
    int no_argc = 0;
    if (!gtk_init_with_args(&no_argc, nullptr, nullptr, nullptr, nullptr, &err))
        fail_start(start_failure(err ? err->message : "cannot open display"), start.automation, nullptr);
    g_set_application_name(std::string(kProductName).c_str());

    WebKitWebContext* ctx = make_web_context(config, options);
    MainWindow main = create_main_window(ctx, config, options);
    attach_page_bridge(main.window, main.view);
    serve_main_window(main.window);
    show_main_window(main);
    if (auto failed = run_setup_step(bridge())) {
        gtk_widget_hide(GTK_WIDGET(main.window));
        fail_start(*failed, start.automation, show_notice);
    }
    gtk_main();
    end_process(0);
}
