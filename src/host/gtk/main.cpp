// pebblehorn on Linux: the desktop launcher. Start-up, in order: the desktop
// components (dialogs, opener), the command bodies, the compiled-in
// configuration (built on an 8 MiB thread), the toolkit, then, when ready, the
// window "main" and the setup step; afterwards commands are served from the
// main loop until the window closes. The command line: host/start_options.hpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "host/asset_scope.hpp"
#include "host/bridge.hpp"
#include "host/checked_opener.hpp"
#include "host/config.hpp"
#include "host/gtk/core_window.hpp"
#include "host/gtk/engine_tuning.hpp"
#include "host/gtk/gio_opener.hpp"
#include "host/gtk/main_window.hpp"
#include "host/gtk/page_bridge.hpp"
#include "host/start_options.hpp"
#include "platform/self_exe.hpp"

namespace {

// Nothing runs at exit: every stored file is written when it changes, and task
// threads may still be running.
[[noreturn]] void end(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// A folder beside the executable ("" when the executable's path is unknown).
std::filesystem::path beside_executable(const char* name) {
    auto exe = pb::platform::self_exe();
    return exe ? exe->parent_path() / name : std::filesystem::path();
}

void allow_asset_dir(const std::filesystem::path& dir) { pb::host::allow_asset_dir(dir); }

// A second launcher on the same data folder says so and ends before it shows
// a window or touches a file.
[[noreturn]] void already_running(const std::string& text, bool automation) {
    std::fprintf(stderr, "%s\n", text.c_str());
    int no_argc = 0;
    if (!automation && gtk_init_check(&no_argc, nullptr)) {
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s",
                                              "Pebblehorn is already running.");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), "Pebblehorn");
        gtk_dialog_run(GTK_DIALOG(d));
    }
    end(1);
}

int run_setup() {
    pb::app::SetupHost host;
    host.events = &pb::host::bridge();
    host.resource_dir = beside_executable("resources");
    host.allow_asset_dir = allow_asset_dir;
    if (auto st = pb::app::setup(host); !st) {
        std::fprintf(stderr, "Failed to setup app: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    pb::host::StartOptions start;
    if (int rc = pb::host::read_start_options(pb::platform::own_arguments(argc, argv), start)) return rc;
    pb::host::set_engine_environment(pb::host::view_composites(start.automation)); // before any other thread starts
    pb::host::HostOptions options;
    options.automation = start.automation;
    if (auto st = pb::app::hold_data_root(); !st) already_running(st.error().to_string(), options.automation);
    std::error_code ec;
    if (auto dir = beside_executable("web-process"); !dir.empty() && std::filesystem::is_directory(dir, ec))
        options.web_process_dir = dir.string();
    static pb::host::GioOpener gio;
    static pb::host::CheckedOpener opener(gio);
    pb::platform::set_opener(&opener);
    const pb::host::AppConfig& config = pb::host::build_config();

    g_set_prgname("pebblehorn");
    GError* err = nullptr;
    int no_argc = 0;
    if (!gtk_init_with_args(&no_argc, nullptr, nullptr, nullptr, nullptr, &err)) {
        std::fprintf(stderr, "error while running Pebblehorn: %s\n", err ? err->message : "cannot open display");
        return 1;
    }
    g_set_application_name(std::string(pb::host::kProductName).c_str());

    WebKitWebContext* ctx = pb::host::make_web_context(config, options);
    pb::host::MainWindow main = pb::host::create_main_window(ctx, config, options);
    pb::host::attach_page_bridge(main.window, main.view);
    pb::host::serve_main_window(main.window);
    pb::host::show_main_window(main);
    if (int rc = run_setup()) end(rc);
    gtk_main();
    end(0);
}
