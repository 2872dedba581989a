// pebblehorn.exe: the launcher on Windows. Start-up, in order: the command
// line (host/start_options.hpp), the data folder's lock, the opener, the
// compiled-in configuration (built on an 8 MiB thread), the WebView2 loader
// beside the program and the runtime it finds, then the window "main" and
// the setup step; the web view starts while the message loop runs, and the
// page's commands are served from that loop until the window closes.
//
// A runtime that is missing or cannot start ends the program with "error
// while running Pebblehorn: ..." on standard error and in a message box (with
// --automation on standard error only), never with a blank window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/setup.hpp"
#include "host/asset_scope.hpp"
#include "host/bridge.hpp"
#include "host/checked_opener.hpp"
#include "host/config.hpp"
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

bool g_automation = false;

// Nothing runs at exit: every stored file is written when it changes, and task
// threads may still be running.
[[noreturn]] void end(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// A line on standard error, and for the player a message box unless the
// program runs in its test mode.
void tell(const std::string& line, const std::string& box_text, UINT icon) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (!g_automation) MessageBoxW(nullptr, widen(box_text).c_str(), L"Pebblehorn", MB_OK | icon | MB_SETFOREGROUND);
}

[[noreturn]] void fail_to_start(const std::string& why) {
    tell("error while running Pebblehorn: " + why, "Pebblehorn cannot start: " + why, MB_ICONERROR);
    end(1);
}

std::filesystem::path beside_executable(const wchar_t* name) {
    auto exe = pb::platform::self_exe();
    return exe ? exe->parent_path() / name : std::filesystem::path();
}

// Where WebView2 keeps its browser data: the user's local application data,
// never the program's folder or the data root.
std::filesystem::path browser_data_folder() {
    auto local = pb::platform::known_folder(pb::platform::KnownFolder::LocalAppData);
    if (!local) fail_to_start("the local application data folder is unknown, and the web view keeps its data there");
    return *local / L"Pebblehorn" / L"WebView2";
}

void allow_asset_dir(const std::filesystem::path& dir) { pb::host::allow_asset_dir(dir); }

int run_setup() {
    pb::app::SetupHost host;
    host.events = &bridge();
    host.resource_dir = beside_executable(L"resources");
    host.allow_asset_dir = allow_asset_dir;
    if (auto st = pb::app::setup(host); !st) {
        std::fprintf(stderr, "Failed to setup app: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

bool developer_tools_wanted() {
#ifdef NDEBUG
    return false;
#else
    return pb::platform::env_var("PEBBLEHORN_DEVTOOLS") == "1";
#endif
}

// Event scripts run in every web view that carries the bridge and shows a
// page of the app origin.
void deliver(const std::string& scripts) {
    const std::wstring text = widen(scripts);
    for_each_bridged_view([&](ICoreWebView2* view) {
        CoText uri;
        if (FAILED(view->get_Source(uri.put())) || !is_app_uri(narrow(uri.text()))) return;
        view->ExecuteScript(text.c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                              IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                              [](HRESULT, LPCWSTR) { return S_OK; })
                                              .get());
    });
}

// Starts the browser for the window; a failure ends the program.
void start_web_view(const Loader& loader, HWND hwnd, const AppConfig& config) {
    auto on_environment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [hwnd, &config](HRESULT hr, ICoreWebView2Environment* raw) {
            auto env = Com<ICoreWebView2Environment>::share(raw);
            if (FAILED(hr) || !env) {
                ShowWindow(hwnd, SW_HIDE);
                fail_to_start(runtime_missing_text(FAILED(hr) ? hr : E_FAIL));
            }
            set_sign_in_environment(env);
            create_page_view(hwnd, env, config, {developer_tools_wanted()}, [hwnd](const std::string& why) {
                ShowWindow(hwnd, SW_HIDE);
                fail_to_start("the web view could not be created: " + why);
            });
            return S_OK;
        });
    HRESULT hr = loader.create_environment(browser_data_folder(), environment_options().get(), on_environment.get());
    if (FAILED(hr)) {
        ShowWindow(hwnd, SW_HIDE);
        fail_to_start(runtime_missing_text(hr));
    }
}

} // namespace

int main(int argc, char** argv) {
    StartOptions start;
    if (int rc = read_start_options(pb::platform::own_arguments(argc, argv), start)) return rc;
    g_automation = start.automation;
    // A second launcher on the same data folder says so and ends before it
    // shows a window or touches a file.
    if (auto st = pb::app::hold_data_root(); !st) {
        tell(st.error().to_string(), "Pebblehorn is already running.\n\n" + st.error().to_string(), MB_ICONINFORMATION);
        end(1);
    }
    static CheckedOpener opener(*pb::platform::shell_opener());
    pb::platform::set_opener(&opener);
    const AppConfig& config = build_config();

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(hr)) fail_to_start("COM could not start: " + hresult_text(hr));
    auto loader = Loader::load(beside_executable(L"WebView2Loader.dll"));
    if (!loader) fail_to_start(loader.error().to_string());
    std::wstring version;
    if (HRESULT missing = loader->available_version(version); FAILED(missing))
        fail_to_start(runtime_missing_text(missing));

    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!start_main_thread_queue(instance) || !register_window_class(instance))
        fail_to_start("the window could not be made: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    HWND main = create_main_window(instance, config.window);
    if (!main) fail_to_start("the window could not be made: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    static Win32WindowControl control(main);
    static Win32DialogHost dialogs(main);
    bridge().attach(&control, &dialogs, deliver);
    serve_main_window(main);
    pb::accounts::set_sign_in_window_host(make_sign_in_window_host(instance));
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);

    // The page's commands wait in the message loop until the setup step is done.
    if (int rc = run_setup()) end(rc);
    start_web_view(*loader, main, config);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    end(0);
}
