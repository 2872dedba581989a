// pebblehorn: the desktop launcher. Start-up, in order: the desktop components
// (dialogs, opener), the command bodies, the compiled-in configuration (built on
// an 8 MiB thread), the toolkit, then, when ready, the window "main" and the
// setup step; afterwards commands are served from the main loop until the
// window closes.
//
//   pebblehorn [--automation [--ca FILE] [--connect-to ...]... [--update-key FILE]]
// --automation lets WebKitWebDriver drive the window; the test routing options
// (see app/test_options.hpp) are accepted only together with it, so a normal
// start always trusts the system's roots and the built-in update key.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/test_options.hpp"
#include "host/asset_scope.hpp"
#include "host/bridge.hpp"
#include "host/config.hpp"
#include "host/gio_opener.hpp"
#include "host/core_window.hpp"
#include "host/engine_tuning.hpp"
#include "host/main_window.hpp"
#include "platform/self_exe.hpp"

namespace {

// Nothing runs at exit: every stored file is written when it changes, and task
// threads may still be running.
[[noreturn]] void end(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

int usage() {
    std::fprintf(stderr,
                 "usage: pebblehorn [--automation %s]\n"
                 "  --automation  let WebKitWebDriver drive the window (end-to-end tests)\n"
                 "  --ca FILE, --connect-to HOST:PORT:ADDR:PORT, --update-key FILE\n"
                 "                test routing (a CA in place of the system roots, host redirection,\n"
                 "                the update key); accepted only with --automation\n",
                 pb::app::kTestOptionsUsage);
    return 2;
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
    pb::host::set_engine_environment(); // first: no other thread runs yet
    pb::host::HostOptions options;
    pb::app::TestOptions test_options;
    auto args = pb::platform::own_arguments(argc, argv);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--automation") options.automation = true;
        else if (!pb::app::take_test_option(i, args, test_options)) return usage();
    }
    if (test_options.any() && !options.automation) {
        std::fputs("--ca, --connect-to and --update-key are test options: they need --automation\n", stderr);
        return usage();
    }
    if (auto st = pb::app::apply_test_options(test_options); !st) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        return 2;
    }
    if (auto st = pb::app::hold_data_root(); !st) already_running(st.error().to_string(), options.automation);
    std::error_code ec;
    if (auto dir = beside_executable("web-process"); !dir.empty() && std::filesystem::is_directory(dir, ec))
        options.web_process_dir = dir.string();
    static pb::host::GioOpener opener;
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
    pb::host::bridge().attach(main.window, main.view);
    pb::host::serve_main_window(main.window);
    pb::host::show_main_window(main);
    if (int rc = run_setup()) end(rc);
    gtk_main();
    end(0);
}
