// pebblehorn.exe under Wine, on a display of its own (run_window_tests.sh):
// it starts, makes the window "main" with its frame, size and minimum, keeps
// the browser's data under LocalAppData, meets a missing or broken WebView2
// Runtime with the specified text and a non-zero code, keeps to the data
// root's rule on a second start, and ends with its code. Wine has no WebView2
// Runtime: the real loader finds none, and a stand-in loader
// (fake_webview2_loader.cpp) plays an installed one whose browser never
// comes, or comes and says what the window asked of it: how the view is set
// up, when it is shown, what a failed step or an ended process does, and
// where replies go.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "host/asset_scope.hpp"
#include "host/config.hpp"
#include "host/main_thread.hpp"
#include "host/scheme_response.hpp"
#include "host/win/body_stream.hpp"
#include "host/win/dialogs.hpp"
#include "host/win/main_thread.hpp"
#include "host/win/signin_window.hpp"
#include "host/win/window.hpp"
#include "platform/process.hpp"
#include "platform/user_dirs.hpp"
#include "fake_webview2.hpp"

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
    std::vector<std::pair<std::string, std::string>> extra_env; // more of the program's environment
    pb::platform::SpawnOptions options(std::vector<std::string> args, const char* fake = "pending") const {
        pb::platform::SpawnOptions o;
        o.args = std::move(args);
        o.env_set = {{"PEBBLEHORN_HOME", pb::fs::path_to_utf8(data)},
                     {"PB_FAKE_WEBVIEW2", fake},
                     {"PB_FAKE_WEBVIEW2_LOG", pb::fs::path_to_utf8(log)}};
        for (const auto& kv : extra_env) o.env_set.push_back(kv);
        return o;
    }
    size_t environments_asked() const {
        const std::string text = webview2_log();
        size_t n = 0;
        for (size_t at = text.find("user_data "); at != std::string::npos; at = text.find("user_data ", at + 1)) ++n;
        return n;
    }
    std::string webview2_log() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The stand-in's lines that start with `prefix`.
    std::vector<std::string> log_lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(webview2_log());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }
    // Waits up to the bound until the stand-in has written `count` lines that
    // start with `prefix`.
    bool wait_for_lines(const std::string& prefix, size_t count = 1) const {
        auto until = std::chrono::steady_clock::now() + kBound;
        while (log_lines(prefix).size() < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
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
                             "is missing: ", "(HRESULT 0x80070002)", "Windows 10 and 11 usually have it",
                             "Microsoft offers it at https://developer.microsoft.com/microsoft-edge/webview2/"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    // Nothing was left to a window: the browser was never asked for.
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// Started without the test mode, the program shows its reason in a message
// box holding each of `parts`, with no window "main" shown behind it (none
// made at all when `made_no_window`), and ends with 1 once the player closes it.
void expect_shown_in_a_box(const Install& in, std::initializer_list<const wchar_t*> parts, bool made_no_window) {
    auto child = pb::platform::spawn(in.app / "pebblehorn.exe", in.options({}));
    ASSERT_TRUE(child) << child.error().to_string();
    HWND box = wait_for_window(static_cast<DWORD>(child->pid()), L"#32770");
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(text_of(box), L"Pebblehorn");
    const std::wstring text = dialog_text(box);
    for (const wchar_t* part : parts)
        EXPECT_NE(text.find(part), std::wstring::npos) << pb::fs::path_to_utf8(fs::path(text));
    HWND main = FindWindowW(L"PebblehornWindow", nullptr);
    EXPECT_TRUE(main == nullptr || (!made_no_window && !IsWindowVisible(main)));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(exit_code(*child), 1);
}

TEST(Window, AMissingRuntimeIsShownToThePlayerInAMessageBox) {
    Install in("missing-box", PB_REAL_LOADER);
    expect_shown_in_a_box(in, {L"WebView2 Runtime", L"Windows 10 and 11 usually have it",
                               L"https://developer.microsoft.com/microsoft-edge/webview2/"},
                          true);
}

std::string browser_data_folder() {
    auto local = pb::platform::known_folder(pb::platform::KnownFolder::LocalAppData);
    return local ? pb::fs::path_to_utf8(*local / "Pebblehorn" / "WebView2") : std::string("(unknown)");
}

// Each way the runtime can fail says what failed, not only that a runtime is
// missing; a browser of the same folder with other options is asked for once
// more; a runtime too old is named with its version and never asked for a
// browser.
TEST(Window, EachRuntimeFailureEndsTheProgramWithItsOwnReason) {
    struct Case {
        const char* mode;
        const char* version; // nullptr: the stand-in's own
        std::vector<std::string> parts;
        size_t asked;
    };
    const std::string folder = browser_data_folder();
    const std::vector<Case> cases = {
        {"fail", nullptr, {"the web view cannot use its data folder " + folder + ": ", "(HRESULT 0x80070005)",
                           "may write to that folder"}, 1},
        {"broken", nullptr, {"the Microsoft Edge WebView2 Runtime 156.0.4314.35 could not start: ",
                             "(HRESULT 0x80004005)", "reinstall the runtime"}, 1},
        {"refuse", nullptr, {"the Microsoft Edge WebView2 Runtime 156.0.4314.35 could not start: ",
                             "(HRESULT 0x8000FFFF)"}, 1},
        {"busy", nullptr, {"a WebView2 browser of the data folder " + folder + " is still running with other settings",
                           "(HRESULT 0x8007139F)", "Close every Pebblehorn window"}, 2},
        {"pending", "100.0.1185.36", {"the Microsoft Edge WebView2 Runtime on this computer is version 100.0.1185.36, "
                                      "too old for Pebblehorn, which needs version 110.0.1587.40 or newer"}, 0},
    };
    for (const auto& c : cases) {
        Install in(std::string("broken-") + c.mode, PB_FAKE_LOADER);
        if (c.version) in.extra_env.push_back({"PB_FAKE_WEBVIEW2_VERSION", c.version});
        auto r = run(in, {"--automation"}, c.mode);
        EXPECT_FALSE(r.timed_out) << c.mode;
        EXPECT_EQ(r.exit_code, 1) << c.mode;
        EXPECT_EQ(r.err.rfind("error while running Pebblehorn: ", 0), 0u) << c.mode << "\n" << r.err;
        for (const auto& part : c.parts) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        EXPECT_EQ(r.err.find("is missing"), std::string::npos) << r.err;
        EXPECT_EQ(in.environments_asked(), c.asked) << c.mode << "\n" << in.webview2_log();
    }
}

// After an update the previous browser may still be ending: the second
// request, made after a pause, is the one that counts.
TEST(Window, ABrowserOfTheSameFolderWithOtherOptionsIsWaitedForOnce) {
    Install in("busy-once", PB_FAKE_LOADER);
    auto child = pb::platform::spawn(in.app / "pebblehorn.exe", in.options({"--automation"}, "busy-once"));
    ASSERT_TRUE(child) << child.error().to_string();
    HWND w = wait_for_window(static_cast<DWORD>(child->pid()), L"PebblehornWindow");
    ASSERT_NE(w, nullptr);
    auto until = std::chrono::steady_clock::now() + kBound;
    while (in.environments_asked() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(in.environments_asked(), 2u) << in.webview2_log();
    EXPECT_TRUE(IsWindow(w));
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(exit_code(*child), 0);
    EXPECT_EQ(read_all(child->err()), "");
}

// A runtime that never answers: after the bound the player is told and the
// program ends (the test mode shortens the bound).
TEST(Window, ARuntimeThatNeverAnswersEndsTheProgramAfterTheBound) {
    Install in("never", PB_FAKE_LOADER);
    in.extra_env.push_back({"PB_WEBVIEW2_WAIT_MS", "3000"});
    auto started = std::chrono::steady_clock::now();
    auto r = run(in, {"--automation"}, "pending");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_NE(r.err.find("error while running Pebblehorn: the Microsoft Edge WebView2 Runtime 156.0.4314.35 did "
                         "not start its browser within 3 seconds."),
              std::string::npos)
        << r.err;
    // Without the test mode the bound is not shortened.
    Install normal("never-normal", PB_FAKE_LOADER);
    normal.extra_env.push_back({"PB_WEBVIEW2_WAIT_MS", "1"});
    auto child = pb::platform::spawn(normal.app / "pebblehorn.exe", normal.options({}, "pending"));
    ASSERT_TRUE(child) << child.error().to_string();
    HWND w = wait_for_window(static_cast<DWORD>(child->pid()), L"PebblehornWindow");
    ASSERT_NE(w, nullptr);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(FindWindowW(L"#32770", L"Pebblehorn"), nullptr);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(exit_code(*child), 0);
}

// A setup step that fails (here a file stands where the meta folder
// goes) reaches the player: a message box with the reason and no window
// behind it; in the test mode standard error.
TEST(Window, AFailedSetupStepIsShownToThePlayer) {
    Install in("setup", PB_FAKE_LOADER);
    fs::create_directories(in.data);
    { std::ofstream(in.data / "meta") << "a file where the meta folder should be"; }
    auto r = run(in, {"--automation"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << r.err;

    expect_shown_in_a_box(in, {L"Pebblehorn cannot start.", L"error encountered during setup hook: "}, false);
}

TEST(Window, TheMainWindowIsFramelessCentredAndKeepsItsMinimumUntilClosed) {
    Install in("main", PB_FAKE_LOADER);
    in.extra_env.push_back({"PB_WEBVIEW2_WAIT_MS", "600000"}); // the browser's bound stays out of this test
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

// ---- the page's web view, with the stand-in's browser ---------------------------

// Starts pebblehorn.exe in test mode with the stand-in's browser in `mode`;
// its window "main" goes to `window` (nullptr when none came).
pb::Result<pb::platform::Child> start_page(const Install& in, const char* mode, HWND& window) {
    auto child = pb::platform::spawn(in.app / "pebblehorn.exe", in.options({"--automation"}, mode));
    window = child ? wait_for_window(static_cast<DWORD>(child->pid()), L"PebblehornWindow") : nullptr;
    return child;
}

// Closes the window "main": the program's exit code.
int close_window(HWND w, pb::platform::Child& child) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    return exit_code(child);
}

// The view is set up before anything loads: no browser keys or context menu
// (reload, back, print ...), the two schemes served, and the start page
// opened only once the bridge script is in place for it.
TEST(WindowPage, TheViewIsSetUpBeforeTheStartPageOpens) {
    Install in("page", PB_FAKE_LOADER);
    HWND w;
    auto child = start_page(in, "page", w);
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(in.wait_for_lines("navigate ")) << in.webview2_log();
    const std::string log = in.webview2_log();
    for (const char* line : {"setting AreDevToolsEnabled 0\n", "setting AreDefaultContextMenusEnabled 0\n",
                             "setting AreBrowserAcceleratorKeysEnabled 0\n", "setting AreHostObjectsAllowed 0\n",
                             "filter pebblehorn://app/*\n", "filter pb-asset://localhost/*\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_LT(log.find("script added\n"), log.find("navigate pebblehorn://app/index.html\n")) << log;
    EXPECT_EQ(close_window(w, *child), 0);
    EXPECT_EQ(in.log_lines("closed").size(), 1u);
}

// Minimised or hidden (by the player, while a game runs, or by the page), the
// page is not shown and stops rendering; its bounds are never a negative
// rectangle.
TEST(WindowPage, AHiddenOrMinimisedWindowHidesItsPage) {
    Install in("visible", PB_FAKE_LOADER);
    HWND w;
    auto child = start_page(in, "page", w);
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(in.wait_for_lines("visible 1")) << in.webview2_log();
    size_t n = 1;
    for (int how : {SW_MINIMIZE, SW_RESTORE, SW_HIDE, SW_SHOW, SW_MINIMIZE, SW_HIDE, SW_RESTORE}) {
        ShowWindow(w, how);
        const bool shown = how == SW_RESTORE || how == SW_SHOW;
        // Hiding a minimised window changes nothing the page sees.
        if (how == SW_HIDE && IsIconic(w)) continue;
        ++n;
        ASSERT_TRUE(in.wait_for_lines("visible ", n)) << how << "\n" << in.webview2_log();
        EXPECT_EQ(in.log_lines("visible ").back(), shown ? "visible 1" : "visible 0") << how;
    }
    for (const std::string& line : in.log_lines("bounds ")) {
        long l, t, r, b;
        ASSERT_EQ(std::sscanf(line.c_str(), "bounds %ld %ld %ld %ld", &l, &t, &r, &b), 4) << line;
        EXPECT_GE(r, l) << line;
        EXPECT_GE(b, t) << line;
    }
    // Shown again, the page fills the window (within its resize band).
    RECT client;
    GetClientRect(w, &client);
    long l, t, r, b;
    ASSERT_EQ(std::sscanf(in.log_lines("bounds ").back().c_str(), "bounds %ld %ld %ld %ld", &l, &t, &r, &b), 4);
    EXPECT_EQ(r - l, client.right - 2 * l);
    EXPECT_GT(r - l, 0);
    EXPECT_EQ(close_window(w, *child), 0);
}

// A step of setting the view up that fails ends the start with its reason.
TEST(WindowPage, AFailedStepEndsTheStartWithItsReason) {
    struct Case {
        const char* mode;
        const char* reason;
    };
    for (auto c : {Case{"page,script-refused", "the page's bridge script could not be added: "},
                   Case{"page,script-failed", "the page's bridge script could not be added: "},
                   Case{"page,filter-refused", "the page's addresses could not be served: "},
                   Case{"page,navigate-refused", "the start page could not be opened: "}}) {
        Install in(std::string("step-") + c.mode, PB_FAKE_LOADER);
        auto r = run(in, {"--automation"}, c.mode);
        EXPECT_FALSE(r.timed_out) << c.mode;
        EXPECT_EQ(r.exit_code, 1) << c.mode;
        EXPECT_NE(r.err.find(std::string("error while running Pebblehorn: ") + c.reason), std::string::npos)
            << c.mode << "\n" << r.err;
        EXPECT_NE(r.err.find("(HRESULT 0x8007"), std::string::npos) << c.mode << "\n" << r.err;
    }
}

// The page's web process that ends is loaded anew, and a browser process
// that ends is made anew with a new view; a page that ends again within a
// minute of that, though each of its loads completed, or a view that cannot
// be made again, ends the program with the reason (in a message box for the
// player).
TEST(WindowPage, AnEndedPageIsBroughtBackOnceOrThePlayerIsTold) {
    struct Kept {
        const char* mode;
        const char* line; // the stand-in's lines that show the page came back
        size_t count;
    };
    for (auto c : {Kept{"page,render-exits", "reload", 1}, Kept{"page,browser-exits-once", "navigate ", 2}}) {
        Install in(std::string("kept-") + c.mode, PB_FAKE_LOADER);
        HWND w;
        auto child = start_page(in, c.mode, w);
        ASSERT_TRUE(child) << child.error().to_string();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(in.wait_for_lines(c.line, c.count)) << c.mode << "\n" << in.webview2_log();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(IsWindow(w)) << c.mode;
        EXPECT_EQ(in.log_lines(c.line).size(), c.count) << c.mode;
        EXPECT_EQ(close_window(w, *child), 0) << c.mode;
    }
    struct Ended {
        const char* mode;
        const char* reason;
        size_t reloads, environments;
    };
    for (auto c : {Ended{"page,render-exits-again",
                         "the process that shows Pebblehorn's pages stopped again within a minute of being restarted",
                         1, 1},
                   Ended{"page,browser-exits",
                         "the process that shows Pebblehorn's pages stopped again within a minute of being restarted "
                         "(its browser process ended)",
                         0, 2},
                   Ended{"page,browser-exits-once,recreate-fails",
                         "the web view's browser process ended, and the view could not be made again: the Microsoft "
                         "Edge WebView2 Runtime 156.0.4314.35 could not start",
                         0, 2}}) {
        Install in(std::string("ended-") + c.mode, PB_FAKE_LOADER);
        auto r = run(in, {"--automation"}, c.mode);
        EXPECT_FALSE(r.timed_out) << c.mode;
        EXPECT_EQ(r.exit_code, 1) << c.mode;
        EXPECT_NE(r.err.find(std::string("error while running Pebblehorn: ") + c.reason), std::string::npos)
            << c.mode << "\n" << r.err;
        EXPECT_EQ(in.log_lines("reload").size(), c.reloads) << c.mode;
        EXPECT_EQ(in.environments_asked(), c.environments) << c.mode;
    }
    // Without the test mode the player reads it.
    Install in("ended-box", PB_FAKE_LOADER);
    auto child = pb::platform::spawn(in.app / "pebblehorn.exe", in.options({}, "page,browser-exits"));
    ASSERT_TRUE(child) << child.error().to_string();
    HWND box = wait_for_window(static_cast<DWORD>(child->pid()), L"#32770");
    ASSERT_NE(box, nullptr) << "no message box";
    const std::wstring text = dialog_text(box);
    for (const wchar_t* part : {L"Pebblehorn's window stopped working.", L"(its browser process ended).",
                                L"Pebblehorn will close; start it again to go on."})
        EXPECT_NE(text.find(part), std::wstring::npos) << pb::fs::path_to_utf8(fs::path(text));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(exit_code(*child), 1);
}

// The page calls, is reloaded before the answer, and the new document calls
// with the same id: only the new document's call is answered.
TEST(WindowPage, RepliesGoToTheDocumentThatAsked) {
    Install in("replies", PB_FAKE_LOADER);
    HWND w;
    auto child = start_page(in, "page,replies", w);
    ASSERT_TRUE(child) << child.error().to_string();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(in.wait_for_lines("posted ")) << in.webview2_log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(in.log_lines("posted "), (std::vector<std::string>{R"(posted {"id":1,"ok":true})"}));
    EXPECT_EQ(close_window(w, *child), 0);
}

// ---- what the schemes hand to WebView2 ---------------------------------------

std::string read_stream(IStream* s, ULONG chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        ULONG got = 0;
        HRESULT hr = s->Read(buf.data(), chunk, &got);
        EXPECT_TRUE(SUCCEEDED(hr));
        out.append(buf.data(), got);
        if (hr != S_OK || got == 0) return out;
    }
}

std::string asset_url_of(const fs::path& p) {
    std::string out = "pb-asset://localhost/";
    for (unsigned char c : pb::fs::path_to_utf8(p)) {
        static const char* hex = "0123456789ABCDEF";
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A whole file is read as the browser reads the stream, not copied into
// memory first; ranges are made in memory as before.
TEST(WindowSchemes, AWholeFileIsStreamedFromTheFileAndRangesFromMemory) {
    const fs::path dir = fs::temp_directory_path() / ("pb-stream-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    {
        std::ofstream out(dir / "shot.png", std::ios::binary);
        out << bytes;
    }
    pb::host::allow_asset_dir(dir);
    const std::string url = asset_url_of(dir / "shot.png");

    auto whole = pb::host::answer_asset_request(url, "");
    ASSERT_EQ(whole.status, 200);
    auto stream = pb::host::win::body_stream(whole);
    ASSERT_TRUE(stream);
    STATSTG st{};
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, bytes.size());
    // The file changes after the answer: the stream reads what is there now.
    {
        std::fstream f(dir / "shot.png", std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(100);
        f.write("CHANGED", 7);
    }
    bytes.replace(100, 7, "CHANGED");
    const std::string read = read_stream(stream.get(), 65536);
    EXPECT_EQ(read.size(), bytes.size());
    EXPECT_TRUE(read == bytes) << "the stream's bytes differ from the file's"; // not 3 MB of text when it fails
    LARGE_INTEGER to{};
    to.QuadPart = 100;
    ULARGE_INTEGER at{};
    ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 100u);
    char seven[7];
    ULONG got = 0;
    EXPECT_EQ(stream->Read(seven, 7, &got), S_OK);
    EXPECT_EQ(std::string(seven, got), "CHANGED");
    // It can be read from another apartment as it is.
    pb::host::win::Com<IUnknown> marshal;
    EXPECT_EQ(stream->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(marshal.put())), S_OK);

    auto range = pb::host::answer_asset_request(url, "bytes=10-19");
    ASSERT_EQ(range.status, 206);
    auto part = pb::host::win::body_stream(range);
    EXPECT_EQ(read_stream(part.get(), 4), bytes.substr(10, 10));

    auto refused = pb::host::answer_asset_request(asset_url_of(dir / "none.png"), "");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(read_stream(pb::host::win::body_stream(refused).get(), 16), "");

    std::error_code ec;
    fs::remove_all(dir, ec);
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

// ---- in this process: the main thread's queue, the dialogs, the sign-in ----

// This thread as the program's main thread: its queue and the window class.
void start_main_thread() {
    static bool started = [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        if (!pb::host::win::register_window_class(instance) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        return pb::host::win::start_main_thread_queue(instance);
    }();
    ASSERT_TRUE(started);
}

// The process's visible windows of `cls` (and title, when given).
std::vector<HWND> shown_windows(const wchar_t* cls, const wchar_t* title = nullptr) {
    struct Search {
        const wchar_t* cls;
        const wchar_t* title;
        std::vector<HWND> found;
    } s{cls, title, {}};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == GetCurrentProcessId() && IsWindowVisible(w) && class_of(w) == s->cls &&
                (!s->title || text_of(w) == s->title))
                s->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Work queued while a dialog's own loop runs goes on running inside it,
// whether it was queued before the dialog opened or during it; a second
// dialog asked for meanwhile waits until the first is closed.
TEST(WindowMainThread, TheQueueRunsInsideADialogsLoopAndDialogsNeverNest) {
    start_main_thread();
    pb::host::win::Win32DialogHost dialogs(nullptr);
    std::vector<std::string> log;
    auto responder = [&](std::string name) {
        return std::make_shared<pb::app::Responder>("dialog:message", [&log, name](bool, std::string) {
            log.push_back(name + " answered");
        });
    };
    auto message = [](const char* title) {
        pb::host::MessageOptions m;
        m.message = "Pick one";
        m.title = title;
        return m;
    };
    std::atomic<bool> queued_before_ran{false}, queued_during_ran{false};
    std::atomic<int> boxes_at_once{0};
    std::atomic<bool> ran_while_open{false};
    pb::host::on_main_thread([&] { dialogs.show_message(message("first"), responder("first")); });
    pb::host::on_main_thread([&] { queued_before_ran = true; }); // behind the dialog, queued before it opened

    // The player: sees the first box, checks what ran meanwhile, closes it,
    // then closes the second.
    std::thread player([&] {
        HWND first = nullptr;
        for (int i = 0; i < 1200 && !first; ++i) {
            auto found = shown_windows(L"#32770", L"first");
            if (!found.empty()) first = found[0];
            else std::this_thread::sleep_for(100ms);
        }
        if (!first) return;
        pb::host::on_main_thread([&] { queued_during_ran = true; });
        pb::host::on_main_thread([&] { dialogs.show_message(message("second"), responder("second")); });
        for (int i = 0; i < 100 && !queued_during_ran; ++i) std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(500ms); // time for a second box to (wrongly) open
        boxes_at_once = static_cast<int>(shown_windows(L"#32770").size());
        ran_while_open = queued_before_ran && queued_during_ran;
        PostMessageW(first, WM_COMMAND, IDOK, 0);
        for (int i = 0; i < 1200; ++i) {
            auto found = shown_windows(L"#32770", L"second");
            if (!found.empty()) {
                PostMessageW(found[0], WM_COMMAND, IDOK, 0);
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    bool quit = false;
    EXPECT_TRUE(pump_until([&] { return log.size() == 2; }, quit));
    player.join();
    EXPECT_TRUE(ran_while_open); // both ran while the first box was open
    EXPECT_EQ(boxes_at_once, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"first answered", "second answered"}));
}

TEST(WindowSignIn, OnlyTheFailuresABrowserStopsOnEndTheSignIn) {
    using pb::host::win::sign_in_load_failure;
    for (auto harmless : {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
                          COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED,
                          COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED})
        EXPECT_FALSE(sign_in_load_failure(harmless)) << harmless;
    struct Case {
        COREWEBVIEW2_WEB_ERROR_STATUS status;
        const char* text;
    };
    for (auto c : {Case{COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
                        "the server's name could not be found, web error status HOST_NAME_NOT_RESOLVED"},
                   Case{COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
                        "no connection to the server could be made, web error status CANNOT_CONNECT"},
                   Case{COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID,
                        "the server's certificate is not valid, web error status CERTIFICATE_IS_INVALID"},
                   Case{COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED,
                        "the computer is not connected to the internet, web error status DISCONNECTED"}})
        EXPECT_EQ(sign_in_load_failure(c.status).value_or("(none)"), c.text);
    // Every status from the first certificate error to the last failure is one or the other.
    for (int s = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT;
         s <= COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR; ++s)
        EXPECT_EQ(sign_in_load_failure(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(s)).has_value(),
                  s != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
            << s;
}

TEST(WindowSignIn, TheSignInViewHasNoDeveloperToolsAndNoWebMessages) {
    auto settings = pb::host::win::Com<pbtest::FakeSettings>::adopt(new pbtest::FakeSettings());
    ASSERT_TRUE(pb::host::win::lock_down_sign_in_view(settings.get()));
    EXPECT_FALSE(settings->dev_tools);
    EXPECT_FALSE(settings->web_messages);
    auto refusing = pb::host::win::Com<pbtest::FakeSettings>::adopt(new pbtest::FakeSettings());
    refusing->refuse = E_ACCESSDENIED;
    auto st = pb::host::win::lock_down_sign_in_view(refusing.get());
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().to_string().find("turning off the developer tools: "), std::string::npos);
}

struct SignInRun {
    pb::Status opened;
    bool destroyed = false;
};

// Opens a sign-in as the accounts core does, from a thread of its own, while
// this thread runs the main thread's messages.
void open_sign_in(pb::accounts::SignInWindowHost& host, SignInRun& run) {
    std::atomic<bool> done{false};
    pb::accounts::SignInWindowEvents events;
    events.on_navigation = [](const std::string&) { return true; };
    events.on_destroyed = [&run] { run.destroyed = true; };
    std::thread core([&] {
        run.opened = host.open("https://login.example/authorize", std::move(events));
        done = true;
    });
    bool quit = false;
    EXPECT_TRUE(pump_until([&] { return done.load(); }, quit));
    core.join();
}

// A sign-in that cannot have its private view fails at once with the reason,
// and leaves no window; one that can is made InPrivate.
TEST(WindowSignIn, ASignInThatCannotBePrivateOrCannotBeMadeFailsAtOnce) {
    start_main_thread();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto host = pb::host::win::make_sign_in_window_host(instance);
    const wchar_t* title = L"Sign in with Microsoft - Pebblehorn";
    struct Case {
        bool with10;
        HRESULT options, create;
        const char* error; // nullptr: it opens
    };
    for (auto c : {Case{false, S_OK, S_OK, "could not create the sign-in window: this WebView2 Runtime cannot make "
                                           "the private web view the sign-in needs"},
                   Case{true, E_OUTOFMEMORY, S_OK, "could not create the sign-in window: the private web view the "
                                                   "sign-in needs could not be set up: "},
                   Case{true, S_OK, E_OUTOFMEMORY, "could not create the sign-in window: the sign-in view could not "
                                                   "be created: "},
                   Case{true, S_OK, S_OK, nullptr}}) {
        auto env = pb::host::win::Com<pbtest::FakeEnvironment>::adopt(new pbtest::FakeEnvironment());
        env->with10 = c.with10;
        env->options_result = c.options;
        env->create_result = c.create;
        pb::host::win::set_sign_in_environment(
            pb::host::win::Com<ICoreWebView2Environment>::share(static_cast<ICoreWebView2Environment10*>(env.get())));
        SignInRun run;
        open_sign_in(*host, run);
        bool quit = false;
        if (c.error) {
            ASSERT_FALSE(run.opened) << c.error;
            EXPECT_EQ(run.opened.error().to_string().rfind(c.error, 0), 0u) << run.opened.error().to_string();
            if (c.create != S_OK) {
                EXPECT_NE(run.opened.error().to_string().find("(HRESULT 0x8007000E)"), std::string::npos);
            }
            pump_until([] { return true; }, quit);
            EXPECT_TRUE(shown_windows(pb::host::win::kWindowClass, title).empty()) << c.error;
            EXPECT_FALSE(run.destroyed); // no "closed" ending after the failure
            if (!c.with10) {
                EXPECT_EQ(env->controllers_asked, 0); // never the persistent profile
            }
            continue;
        }
        ASSERT_TRUE(run.opened) << run.opened.error().to_string();
        EXPECT_EQ(env->controllers_asked, 1);
        ASSERT_TRUE(env->last_options);
        EXPECT_TRUE(env->last_options->in_private);
        auto shown = shown_windows(pb::host::win::kWindowClass, title);
        ASSERT_EQ(shown.size(), 1u);
        host->close();
        EXPECT_TRUE(pump_until([&] { return run.destroyed; }, quit));
        EXPECT_FALSE(IsWindow(shown[0]));
    }
    pb::host::win::set_sign_in_environment({});
}

TEST(WindowOpener, TheShellOpenerIsNotStartedUnderWine) {
    GTEST_SKIP() << "Wine hands web links and folders to this machine's own browser and file manager, so the "
                    "shell opener is not started here; what it is given is checked by the shared opener tests";
}

} // namespace
