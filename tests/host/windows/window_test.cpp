// pebblehorn.exe under Wine, on a display of its own (run_window_tests.sh):
// it starts, makes the window "main" with its frame, size and minimum, keeps
// the browser's data under LocalAppData, meets a missing or broken WebView2
// Runtime with the specified text and a non-zero code, keeps to the data
// root's rule on a second start, and ends with its code. Wine has no WebView2
// Runtime: the real loader finds none, and a stand-in loader
// (fake_webview2_loader.cpp) plays an installed one whose browser never comes.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "host/config.hpp"
#include "host/win/dialogs.hpp"
#include "host/win/window.hpp"
#include "platform/process.hpp"
#include "platform/user_dirs.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 120s; // generous: Wine starts programs slowly on a loaded machine

// A folder of its own for each case: the program (with the given loader
// beside it), its data root and the stand-in's log.
struct Install {
    fs::path dir, app, data, log;
    explicit Install(const std::string& name, const char* loader) {
        dir = fs::temp_directory_path() / ("pb-window-" + name + "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(dir);
        app = dir / "app";
        data = dir / "data";
        log = dir / "webview2.log";
        fs::create_directories(app);
        fs::copy_file(PB_WINDOW_EXE, app / "pebblehorn.exe");
        fs::copy_file(loader, app / "WebView2Loader.dll");
    }
    ~Install() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    pb::platform::SpawnOptions options(std::vector<std::string> args, const char* fake = "pending") const {
        pb::platform::SpawnOptions o;
        o.args = std::move(args);
        o.env_set = {{"PEBBLEHORN_HOME", pb::fs::path_to_utf8(data)},
                     {"PB_FAKE_WEBVIEW2", fake},
                     {"PB_FAKE_WEBVIEW2_LOG", pb::fs::path_to_utf8(log)}};
        return o;
    }
    std::string webview2_log() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

pb::platform::Captured run(const Install& in, std::vector<std::string> args, const char* fake = "pending") {
    auto r = pb::platform::capture(in.app / "pebblehorn.exe", in.options(std::move(args), fake), {kBound});
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : pb::platform::Captured{};
}

std::wstring class_of(HWND w) {
    wchar_t buf[256] = {};
    GetClassNameW(w, buf, 256);
    return buf;
}

std::wstring text_of(HWND w) {
    wchar_t buf[4096] = {};
    GetWindowTextW(w, buf, 4096);
    return buf;
}

// The first visible top-level window of `pid` with the class, waiting for it
// up to the bound; nullptr when none came.
HWND wait_for_window(DWORD pid, const std::wstring& cls) {
    struct Search {
        DWORD pid;
        const std::wstring* cls;
        HWND found;
    };
    auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
        Search s{pid, &cls, nullptr};
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner != s->pid || !IsWindowVisible(w) || class_of(w) != *s->cls) return TRUE;
                s->found = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

// All text of a dialog's controls, one line each.
std::wstring dialog_text(HWND dialog) {
    std::wstring all;
    EnumChildWindows(
        dialog,
        [](HWND w, LPARAM p) -> BOOL {
            *reinterpret_cast<std::wstring*>(p) += text_of(w) + L"\n";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

int exit_code(pb::platform::Child& child) {
    auto st = child.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
    if (!st || !*st) return -1000; // did not end in time
    return (*st)->code;
}

std::string read_all(pb::platform::UniqueFd& fd) {
    std::string out;
    char buf[4096];
    while (fd.valid()) {
        auto n = pb::fs::read_some(fd, buf, sizeof buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

int scaled(HWND w, int n) { return MulDiv(n, static_cast<int>(GetDpiForWindow(w)), USER_DEFAULT_SCREEN_DPI); }

TEST(Window, AMissingRuntimeIsSaidOnStandardErrorInTestMode) {
    Install in("missing", PB_REAL_LOADER);
    auto r = run(in, {"--automation"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    for (const char* part : {"error while running Pebblehorn: the Microsoft Edge WebView2 Runtime",
                             "is missing or cannot start", "(HRESULT 0x80070002)", "Windows 10 and 11 usually have it",
                             "Microsoft offers it at https://developer.microsoft.com/microsoft-edge/webview2/"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    // Nothing was left to a window: the browser was never asked for.
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST(Window, AMissingRuntimeIsShownToThePlayerInAMessageBox) {
    Install in("missing-box", PB_REAL_LOADER);
    auto child = pb::platform::spawn(in.app / "pebblehorn.exe", in.options({}));
    ASSERT_TRUE(child) << child.error().to_string();
    HWND box = wait_for_window(static_cast<DWORD>(child->pid()), L"#32770");
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(text_of(box), L"Pebblehorn");
    const std::wstring text = dialog_text(box);
    for (const wchar_t* part : {L"WebView2 Runtime", L"Windows 10 and 11 usually have it",
                                L"https://developer.microsoft.com/microsoft-edge/webview2/"})
        EXPECT_NE(text.find(part), std::wstring::npos) << pb::fs::path_to_utf8(fs::path(text));
    // No window "main" is left behind it.
    EXPECT_EQ(FindWindowW(L"PebblehornWindow", nullptr), nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(exit_code(*child), 1);
}

TEST(Window, ABrokenRuntimeEndsTheProgramWithItsReason) {
    Install in("broken", PB_FAKE_LOADER);
    auto r = run(in, {"--automation"}, "fail");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    for (const char* part : {"error while running Pebblehorn: the Microsoft Edge WebView2 Runtime",
                             "(HRESULT 0x80070005)", "Windows 10 and 11 usually have it"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
}

TEST(Window, TheMainWindowIsFramelessCentredAndKeepsItsMinimumUntilClosed) {
    Install in("main", PB_FAKE_LOADER);
    auto child = pb::platform::spawn(in.app / "pebblehorn.exe", in.options({"--automation"}));
    ASSERT_TRUE(child) << child.error().to_string();
    HWND w = wait_for_window(static_cast<DWORD>(child->pid()), L"PebblehornWindow");
    ASSERT_NE(w, nullptr) << "no window \"main\"";
    EXPECT_EQ(text_of(w), L"Pebblehorn");

    // No caption and no border of its own; resizable, minimisable, maximisable.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
    EXPECT_EQ(style & WS_CAPTION, 0u);
    for (DWORD bit : {DWORD(WS_THICKFRAME), DWORD(WS_MINIMIZEBOX), DWORD(WS_MAXIMIZEBOX), DWORD(WS_SYSMENU)})
        EXPECT_EQ(style & bit, bit) << std::hex << bit;

    // 1280 x 780 logical pixels, all of it content, centred on the work area.
    RECT r, client;
    GetWindowRect(w, &r);
    GetClientRect(w, &client);
    EXPECT_EQ(r.right - r.left, scaled(w, 1280));
    EXPECT_EQ(r.bottom - r.top, scaled(w, 780));
    EXPECT_EQ(client.right, r.right - r.left);
    EXPECT_EQ(client.bottom, r.bottom - r.top);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi);
    EXPECT_NEAR((r.left + r.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2, 1);

    // It cannot be made smaller than 960 x 620.
    SetWindowPos(w, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, scaled(w, 960));
    EXPECT_EQ(r.bottom - r.top, scaled(w, 620));

    // The browser's data goes under LocalAppData, nowhere near the program or
    // the data root; the page's two schemes are registered.
    const std::string log = in.webview2_log();
    auto local = pb::platform::known_folder(pb::platform::KnownFolder::LocalAppData);
    ASSERT_TRUE(local);
    EXPECT_NE(log.find("user_data " + pb::fs::path_to_utf8(*local / "Pebblehorn" / "WebView2") + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(pb::fs::path_to_utf8(in.app)), std::string::npos) << log;
    EXPECT_EQ(log.find(pb::fs::path_to_utf8(in.data)), std::string::npos) << log;
    EXPECT_NE(log.find("scheme pebblehorn secure=1 authority=1 origins=pebblehorn://app\n"), std::string::npos) << log;
    EXPECT_NE(log.find("scheme pb-asset secure=1 authority=1 origins=pebblehorn://app\n"), std::string::npos) << log;
    EXPECT_NE(log.find("target 1"), std::string::npos) << log;

    // A second start on the same data root says so and ends; the first goes on.
    auto second = run(in, {"--automation"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("Pebblehorn is already running (data folder "), std::string::npos) << second.err;
    EXPECT_TRUE(IsWindow(w));

    // The setup step ran before the window waited for its page.
    for (const char* folder : {"instances", "meta", "cache", "backgrounds"})
        EXPECT_TRUE(fs::is_directory(in.data / folder)) << folder;

    // Closing the window ends the program with 0.
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(exit_code(*child), 0);
    EXPECT_EQ(read_all(child->err()), "");
}

// Runs this thread's messages until `done` holds, up to the bound; `quit`
// tells whether the loop was asked to end.
template <class Done>
bool pump_until(Done done, bool& quit) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return true;
}

// The title bar's operations and queries, on the window "main" made here as
// pebblehorn.exe makes it.
TEST(WindowControl, TheTitleBarsOperationsActOnTheWindowAndTheQueriesAnswer) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    ASSERT_TRUE(pb::host::win::register_window_class(instance));
    HWND w = pb::host::win::create_main_window(instance, pb::host::build_config().window);
    ASSERT_NE(w, nullptr);
    ShowWindow(w, SW_SHOWNORMAL);
    pb::host::win::Win32WindowControl c(w);

    auto f = c.facts();
    EXPECT_EQ(f.title, "Pebblehorn");
    EXPECT_TRUE(f.visible);
    EXPECT_FALSE(f.minimized);
    EXPECT_EQ(f.scale, GetDpiForWindow(w) / 96.0);
    EXPECT_EQ(f.outer_width, scaled(w, 1280));
    EXPECT_EQ(f.outer_height, scaled(w, 780));
    EXPECT_EQ(f.inner_width, f.outer_width); // no frame: all of it is content
    EXPECT_EQ(f.inner_x, f.outer_x);

    // Maximised, the frameless window covers its monitor's work area (not the taskbar).
    c.maximize();
    EXPECT_TRUE(c.is_maximized());
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, mi.rcWork.left);
    EXPECT_EQ(r.top, mi.rcWork.top);
    EXPECT_EQ(r.right, mi.rcWork.right);
    EXPECT_EQ(r.bottom, mi.rcWork.bottom);
    c.unmaximize();
    EXPECT_FALSE(c.is_maximized());
    EXPECT_EQ(c.facts().outer_width, scaled(w, 1280));

    c.minimize();
    EXPECT_TRUE(c.facts().minimized);
    c.set_focus(); // brings a minimised window back
    EXPECT_FALSE(c.facts().minimized);
    c.hide();
    EXPECT_FALSE(c.facts().visible);
    c.show();
    EXPECT_TRUE(c.facts().visible);

    // Close goes through the window's own close: the window goes and the loop is told to end.
    c.close();
    bool quit = false;
    EXPECT_TRUE(pump_until([&] { return !IsWindow(w) && quit; }, quit));
}

// The common item dialogs of dialog:open and dialog:save, run here as the
// window runs them, answered by a player: another thread finds the dialog
// and presses its button.
struct DialogCase {
    pb::host::FileDialogOptions options;
    int button; // IDOK or IDCANCEL
};

pb::Result<pb::Json> answer_dialog(const DialogCase& c, std::wstring* title_seen) {
    std::thread player([&] {
        HWND d = wait_for_window(GetCurrentProcessId(), L"#32770");
        if (!d) return;
        *title_seen = text_of(d);
        PostMessageW(d, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, c.button)));
    });
    auto answer = pb::host::win::run_file_dialog(nullptr, c.options);
    player.join();
    return answer;
}

TEST(WindowDialogs, TheFileDialogsAnswerWhatThePlayerChose) {
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(SUCCEEDED(com));
    const fs::path dir = fs::temp_directory_path() / ("pb-dialogs-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);

    DialogCase cancel{{}, IDCANCEL};
    cancel.options.title = "Import a modpack";
    cancel.options.filters = {{"Modpacks", {"mrpack", "zip"}}};
    std::wstring title;
    auto cancelled = answer_dialog(cancel, &title);
    if (!cancelled && cancelled.error().to_string().find("opening the file dialog") == 0)
        GTEST_SKIP() << "Wine offers no common item dialog here: " << cancelled.error().to_string();
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(title, L"Import a modpack");
    EXPECT_TRUE(cancelled->is_null());

    DialogCase save{{}, IDOK};
    save.options.saving = true;
    save.options.default_path = pb::fs::path_to_utf8(dir / "pack.mrpack");
    save.options.filters = {{"Modpacks", {"mrpack"}}};
    auto saved = answer_dialog(save, &title);
    ASSERT_TRUE(saved) << saved.error().to_string();
    ASSERT_TRUE(saved->is_string()) << saved->dump();
    EXPECT_EQ(fs::weakly_canonical(pb::fs::path_from_utf8(saved->get<std::string>())),
              fs::weakly_canonical(dir / "pack.mrpack"));
    std::error_code ec;
    fs::remove_all(dir, ec);
    CoUninitialize();
}

TEST(WindowOpener, TheShellOpenerIsNotStartedUnderWine) {
    GTEST_SKIP() << "Wine hands web links and folders to this machine's own browser and file manager, so the "
                    "shell opener is not started here; what it is given is checked by the shared opener tests";
}

} // namespace
