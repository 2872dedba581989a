// pebblehorn.exe: the launcher on Windows. Start-up, in order: the command
// line (host/start_options.hpp), the data folder's lock, the opener, the
// compiled-in configuration (built on an 8 MiB thread), the WebView2 loader
// beside the program and the runtime it finds, then the window "main" and
// the setup step; the web view starts while the message loop runs, and the
// page's commands are served from that loop until the window closes.
//
// Every failure to start ends the program with code 1 and its reason on
// standard error and in a message box (with --automation on standard error
// only; host/start.hpp), never with a blank window: a runtime that is
// missing, too old or cannot start, a browser that does not come within
// kEnvironmentWait, a setup step that fails. A browser process that ends
// while the launcher runs is started again, with a new view
// (host/page_reloads.hpp says how often); when the page cannot be brought
// back, the player is told so, with the games that keep running.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/setup.hpp"
#include "host/bridge.hpp"
#include "host/checked_opener.hpp"
#include "host/config.hpp"
#include "host/start.hpp"
#include "host/start_options.hpp"
#include "host/win/dialogs.hpp"
#include "host/win/main_thread.hpp"
#include "host/win/page_view.hpp"
#include "host/win/signin_window.hpp"
#include "host/win/webview2.hpp"
#include "host/win/window.hpp"
#include "platform/opener.hpp"
#include "platform/self_exe.hpp"
#include "platform/user_dirs.hpp"

namespace {

using namespace pb::host;
using namespace pb::host::win;

// How long the runtime may take to start its browser. A test (--automation)
// may shorten it with PB_WEBVIEW2_WAIT_MS.
constexpr std::chrono::milliseconds kEnvironmentWait = std::chrono::seconds(60);
// The pause before the one retry of a browser-data folder still held by a
// browser started with other options.
constexpr UINT kRetryPauseMs = 2000;

bool g_automation = false;
HWND g_main = nullptr;

void show_box(const StartNotice& n) {
    MessageBoxW(nullptr, widen(n.heading + "\n\n" + n.detail).c_str(), widen(kProductName).c_str(),
                MB_OK | (n.error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_SETFOREGROUND);
}

// Ends the start: the window goes first, so no empty frame stays behind the box.
[[noreturn]] void fail_to_start(const std::string& why) {
    if (g_main) ShowWindow(g_main, SW_HIDE);
    fail_start(start_failure(why), g_automation, show_box);
}

// Where WebView2 keeps its browser data: the user's local application data,
// never the program's folder or the data root.
std::filesystem::path browser_data_folder() {
    auto local = pb::platform::known_folder(pb::platform::KnownFolder::LocalAppData);
    if (!local) fail_to_start("the local application data folder is unknown, and the web view keeps its data there");
    return *local / L"Pebblehorn" / L"WebView2";
}

// Event scripts run in every web view that carries the bridge and shows a
// page of the app origin.
void deliver(const std::string& scripts) {
    const std::wstring text = widen(scripts);
    for_each_bridged_view([&](ICoreWebView2* view) {
        CoText uri;
        if (FAILED(view->get_Source(uri.put())) || !gets_events(narrow(uri.text()))) return;
        view->ExecuteScript(text.c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                              IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                              [](HRESULT, LPCWSTR) { return S_OK; })
                                              .get());
    });
}

std::chrono::milliseconds environment_wait() {
    if (g_automation)
        if (auto v = pb::platform::env_var("PB_WEBVIEW2_WAIT_MS"); v && !v->empty())
            if (long ms = std::strtol(v->c_str(), nullptr, 10); ms > 0) return std::chrono::milliseconds(ms);
    return kEnvironmentWait;
}

// The page cannot be brought back: the player is told (with the games that
// keep running unseen), and the program ends.
[[noreturn]] void lose_page(const std::string& why) {
    if (g_main) ShowWindow(g_main, SW_HIDE);
    fail_start(page_lost(why, running_game_names()), g_automation, show_box);
}

// Starting the browser for the window: one environment, asked for again once
// when a browser of the same data folder still runs with other options (right
// after an update), and given up after environment_wait(). The same once
// more when the browser process ends while the launcher runs (`remade`).
struct EnvironmentStart {
    const Loader* loader = nullptr;
    const AppConfig* config = nullptr;
    std::wstring version;
    std::filesystem::path data_folder;
    bool retried = false, settled = false, remade = false;
    UINT_PTR deadline = 0;
};
EnvironmentStart g_start; // main thread

void ask_for_environment();

// A browser or view that cannot be made: the start fails, or, once the
// launcher ran, the page is lost.
[[noreturn]] void give_up(const std::string& why) {
    if (!g_start.remade) fail_to_start(why);
    lose_page("the web view's browser process ended, and the view could not be made again: " + why);
}

void environment_failed(HRESULT hr) {
    if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && !g_start.retried) {
        g_start.retried = true;
        SetTimer(nullptr, 0, kRetryPauseMs, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            if (!g_start.settled) ask_for_environment();
        });
        return;
    }
    g_start.settled = true;
    give_up(environment_failure_text(hr, g_start.version, g_start.data_folder));
}

void remake_page();

void environment_ready(Com<ICoreWebView2Environment> env) {
    g_start.settled = true;
    KillTimer(nullptr, g_start.deadline);
    set_sign_in_environment(env);
    PageViewEnds ends;
    ends.failed = [](const std::string& why) { give_up(why); };
    ends.ended = [](const std::string& why) { lose_page(why); };
    ends.browser_ended = [] { remake_page(); };
    create_page_view(g_main, env, *g_start.config, {developer_tools_wanted()}, std::move(ends));
}

void ask_for_environment() {
    auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [](HRESULT hr, ICoreWebView2Environment* raw) {
            if (g_start.settled) return S_OK; // given up meanwhile
            auto env = Com<ICoreWebView2Environment>::share(raw);
            if (FAILED(hr) || !env) environment_failed(FAILED(hr) ? hr : E_FAIL);
            else environment_ready(std::move(env));
            return S_OK;
        });
    HRESULT hr = g_start.loader->create_environment(g_start.data_folder, environment_options().get(),
                                                    on_environment.get());
    if (FAILED(hr) && !g_start.settled) environment_failed(hr);
}

// Asks for the environment, given up after environment_wait().
void ask_in_time() {
    const auto wait = environment_wait();
    static long seconds = static_cast<long>((wait.count() + 999) / 1000);
    g_start.settled = false;
    g_start.retried = false;
    g_start.deadline = SetTimer(nullptr, 0, static_cast<UINT>(wait.count()), [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (g_start.settled) return;
        g_start.settled = true;
        give_up(environment_timeout_text(g_start.version, seconds));
    });
    ask_for_environment();
}

void start_web_view(const Loader& loader, const AppConfig& config, std::wstring version) {
    g_start.loader = &loader;
    g_start.config = &config;
    g_start.version = std::move(version);
    g_start.data_folder = browser_data_folder();
    ask_in_time();
}

// The browser process ended, and the view with it: the environment and the
// view are made anew, as on the start (the page loads the start page again;
// the launcher's own state, running games among it, is kept).
void remake_page() {
    std::fprintf(stderr, "The web view's browser process ended: making the view again\n");
    forget_page_views();
    set_window_content(g_main, {});
    g_start.remade = true;
    ask_in_time();
}

} // namespace

int main(int argc, char** argv) {
    StartOptions start;
    if (int rc = read_start_options(pb::platform::own_arguments(argc, argv), start)) return rc;
    g_automation = start.automation;
    // A data folder the game could not use, or a second launcher on the same
    // one, is told and ends the start before a window shows or a file is
    // touched (but the data folder itself, made to learn its short names when
    // the code page cannot write its path).
    if (auto refused = data_folder_notice(pb::app::lock_data_root())) fail_start(*refused, g_automation, show_box);
    static CheckedOpener opener(*pb::platform::shell_opener());
    pb::platform::set_opener(&opener);
    const AppConfig& config = build_config();

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr)) fail_to_start("COM could not start: " + hresult_text(hr));
    auto loader = Loader::load(beside_executable("WebView2Loader.dll"));
    if (!loader) fail_to_start(loader.error().to_string());
    std::wstring version;
    if (HRESULT missing = loader->available_version(version); FAILED(missing))
        fail_to_start(runtime_missing_text(missing));
    if (!version_at_least(version, kMinimumRuntime)) fail_to_start(runtime_too_old_text(version));

    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!start_main_thread_queue(instance) || !register_window_class(instance))
        fail_to_start("the window could not be made: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    g_main = create_main_window(instance, config.window);
    if (!g_main) fail_to_start("the window could not be made: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    static Win32WindowControl control(g_main);
    static Win32DialogHost dialogs(g_main);
    bridge().attach(&control, &dialogs, deliver);
    serve_main_window(g_main);
    pb::accounts::set_sign_in_window_host(make_sign_in_window_host(instance));
    ShowWindow(g_main, SW_SHOWNORMAL);
    UpdateWindow(g_main);

    // The page's commands wait in the message loop until the setup step is done.
    if (auto failed = run_setup_step(bridge())) {
        ShowWindow(g_main, SW_HIDE);
        fail_start(*failed, g_automation, show_box);
    }
    start_web_view(*loader, config, version);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    end_process(0);
}
