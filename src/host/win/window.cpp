#include "host/win/window.hpp"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>

#include "core/main_window.hpp"
#include "host/main_thread.hpp"

namespace pb::host::win {
namespace {

// What each window of the class keeps (GWLP_USERDATA).
struct WindowData {
    bool frameless = false;
    int min_width = 0, min_height = 0; // logical pixels
    HBRUSH background = nullptr; // until the content paints
    Com<ICoreWebView2Controller> content;
    bool content_visible = false; // as last told to the content
    std::function<void()> on_destroy;
};

WindowData* data_of(HWND hwnd) { return reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

UINT dpi_of(HWND hwnd) {
    UINT dpi = GetDpiForWindow(hwnd);
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The width of the band along a frameless window's edges that resizes it.
int resize_border(HWND hwnd) {
    UINT dpi = dpi_of(hwnd);
    return GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

// The content fills the window; a frameless window that is not maximised
// keeps its resize band outside the web view, so the band's presses reach
// the window itself. A minimised window has no client area to fill: the
// content keeps its last bounds.
void fit_content(HWND hwnd) {
    WindowData* d = data_of(hwnd);
    if (!d || !d->content || IsIconic(hwnd)) return;
    RECT r;
    GetClientRect(hwnd, &r);
    if (d->frameless && !IsZoomed(hwnd)) InflateRect(&r, -resize_border(hwnd), -resize_border(hwnd));
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    d->content->put_Bounds(r);
}

// The content renders only while the window can be seen: hidden or
// minimised (while a game runs, or by the player), its page stops painting
// and its timers slow down.
void show_content(HWND hwnd, bool shown) {
    WindowData* d = data_of(hwnd);
    if (!d || !d->content || d->content_visible == shown) return;
    d->content_visible = shown;
    d->content->put_IsVisible(shown);
}

LRESULT hit_test(HWND hwnd, LPARAM lp) {
    if (IsZoomed(hwnd)) return HTCLIENT;
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    RECT r;
    GetWindowRect(hwnd, &r);
    const int b = resize_border(hwnd);
    const bool left = p.x < r.left + b, right = p.x >= r.right - b, top = p.y < r.top + b, bottom = p.y >= r.bottom - b;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    return HTCLIENT;
}

void min_max_info(HWND hwnd, MINMAXINFO* mmi) {
    WindowData* d = data_of(hwnd);
    if (!d) return;
    UINT dpi = dpi_of(hwnd);
    if (d->min_width) {
        RECT r{0, 0, MulDiv(d->min_width, dpi, USER_DEFAULT_SCREEN_DPI), MulDiv(d->min_height, dpi, USER_DEFAULT_SCREEN_DPI)};
        if (!d->frameless)
            AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                                     static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
        mmi->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
    }
    // A maximised frameless window covers its monitor's work area, not the taskbar.
    if (d->frameless) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) {
            mmi->ptMaxPosition = {mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top};
            mmi->ptMaxSize = {mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
        }
    }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WindowData* d = data_of(hwnd);
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        break;
    }
    case WM_NCCALCSIZE:
        if (d && d->frameless && wp) return 0; // the whole window is content
        break;
    case WM_NCHITTEST:
        if (d && d->frameless) return hit_test(hwnd, lp);
        break;
    case WM_GETMINMAXINFO:
        min_max_info(hwnd, reinterpret_cast<MINMAXINFO*>(lp));
        return 0;
    case WM_DPICHANGED: {
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ERASEBKGND:
        if (d) {
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, d->background ? d->background : GetSysColorBrush(COLOR_WINDOW));
            return 1;
        }
        break;
    case WM_SIZE:
        fit_content(hwnd);
        show_content(hwnd, wp != SIZE_MINIMIZED && IsWindowVisible(hwnd));
        break;
    case WM_SHOWWINDOW: // before the window is shown or hidden
        if (wp) fit_content(hwnd);
        show_content(hwnd, wp && !IsIconic(hwnd));
        break;
    case WM_MOVE:
        if (d && d->content) d->content->NotifyParentWindowPositionChanged();
        break;
    case WM_SETFOCUS:
        if (d && d->content) d->content->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        break;
    case WM_NCDESTROY:
        if (d) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (d->content) d->content->Close();
            auto done = std::move(d->on_destroy);
            if (d->background) DeleteObject(d->background);
            delete d;
            if (done) done();
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Sizes a window of `width` x `height` logical pixels of content and centres
// it on its monitor's work area.
void place_centred(HWND hwnd, int width, int height) {
    UINT dpi = dpi_of(hwnd);
    RECT r{0, 0, MulDiv(width, dpi, USER_DEFAULT_SCREEN_DPI), MulDiv(height, dpi, USER_DEFAULT_SCREEN_DPI)};
    WindowData* d = data_of(hwnd);
    if (!d || !d->frameless)
        AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    const int w = r.right - r.left, h = r.bottom - r.top;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& work = mi.rcWork;
    int x = work.left + std::max(0L, ((work.right - work.left) - w) / 2);
    int y = work.top + std::max(0L, ((work.bottom - work.top) - h) / 2);
    SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// The mouse's left button (the primary one, whichever side it is) is down.
bool primary_button_down() {
    int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return GetAsyncKeyState(key) & 0x8000;
}

// Hands the press the page saw to the window's own move or size loop.
void begin_frame_drag(HWND hwnd, WPARAM hit) {
    // A click that is already over would start the keyboard's move instead.
    if (!primary_button_down()) return;
    POINT p;
    GetCursorPos(&p);
    ReleaseCapture();
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(p.x, p.y));
}

class Win32MainWindow : public window::MainWindow {
public:
    explicit Win32MainWindow(HWND hwnd) : hwnd_(hwnd) {}
    void hide() override { run(SW_HIDE); }
    void minimize() override { run(SW_MINIMIZE); }
    void show_and_restore() override {
        HWND hwnd = hwnd_;
        on_main_thread([hwnd] {
            if (!IsWindow(hwnd)) return;
            ShowWindow(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
            SetForegroundWindow(hwnd);
        });
    }

private:
    // A window that is gone (the launcher closing) is left alone.
    void run(int how) {
        HWND hwnd = hwnd_;
        on_main_thread([hwnd, how] {
            if (IsWindow(hwnd)) ShowWindow(hwnd, how);
        });
    }
    HWND hwnd_;
};

} // namespace

bool register_window_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The program's icon (resource 1) at the system's sizes; none when it cannot be loaded.
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    wc.hbrBackground = nullptr; // each window paints its own background
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
}

HWND create_main_window(HINSTANCE instance, const WindowConfig& config) {
    auto* d = new WindowData;
    d->frameless = !config.decorated;
    d->min_width = config.min_width;
    d->min_height = config.min_height;
    d->on_destroy = [] { PostQuitMessage(0); };
    const Rgb rgb = split_rgb(config.background_rgb);
    d->background = CreateSolidBrush(RGB(rgb.red, rgb.green, rgb.blue));
    const DWORD style = WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, widen(config.title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, config.width, config.height, nullptr, nullptr, instance, d);
    if (!hwnd) {
        delete d;
        return nullptr;
    }
    // The system's shadow around a window without a frame.
    const MARGINS shadow{0, 0, 1, 0};
    DwmExtendFrameIntoClientArea(hwnd, &shadow);
    place_centred(hwnd, config.width, config.height);
    return hwnd;
}

HWND create_framed_window(HINSTANCE instance, const std::wstring& title, int width, int height,
                          std::function<void()> on_destroy) {
    auto* d = new WindowData;
    d->on_destroy = std::move(on_destroy);
    HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                CW_USEDEFAULT, width, height, nullptr, nullptr, instance, d);
    if (!hwnd) {
        delete d;
        return nullptr;
    }
    place_centred(hwnd, width, height);
    return hwnd;
}

void set_window_content(HWND hwnd, Com<ICoreWebView2Controller> controller) {
    if (WindowData* d = data_of(hwnd)) {
        d->content = std::move(controller);
        d->content_visible = false;
        fit_content(hwnd);
        if (d->content) {
            d->content_visible = IsWindowVisible(hwnd) && !IsIconic(hwnd);
            d->content->put_IsVisible(d->content_visible);
        }
    }
}

int scaled(HWND hwnd, int n) { return MulDiv(n, static_cast<int>(dpi_of(hwnd)), USER_DEFAULT_SCREEN_DPI); }

WindowFacts Win32WindowControl::facts() {
    WindowFacts f;
    f.minimized = IsIconic(hwnd_);
    f.visible = IsWindowVisible(hwnd_);
    f.focused = GetForegroundWindow() == hwnd_;
    f.scale = static_cast<double>(dpi_of(hwnd_)) / USER_DEFAULT_SCREEN_DPI;
    RECT outer{}, inner{};
    GetWindowRect(hwnd_, &outer);
    GetClientRect(hwnd_, &inner);
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    f.outer_x = outer.left;
    f.outer_y = outer.top;
    f.outer_width = outer.right - outer.left;
    f.outer_height = outer.bottom - outer.top;
    f.inner_x = origin.x;
    f.inner_y = origin.y;
    f.inner_width = inner.right;
    f.inner_height = inner.bottom;
    std::wstring title(static_cast<size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    title.resize(static_cast<size_t>(GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
    f.title = narrow(title);
    return f;
}

void Win32WindowControl::set_focus() {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
}

void Win32WindowControl::start_dragging() { begin_frame_drag(hwnd_, HTCAPTION); }

void Win32WindowControl::start_resize_dragging(Edge edge) {
    static constexpr WPARAM hits[] = {HTTOP, HTBOTTOM, HTRIGHT, HTLEFT, HTTOPRIGHT, HTTOPLEFT, HTBOTTOMRIGHT, HTBOTTOMLEFT};
    begin_frame_drag(hwnd_, hits[static_cast<int>(edge)]);
}

void serve_main_window(HWND hwnd) {
    static Win32MainWindow* served = new Win32MainWindow(hwnd);
    window::set_main_window(served);
}

} // namespace pb::host::win
