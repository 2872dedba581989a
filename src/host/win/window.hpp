#pragma once
// The Windows windows: "main", frameless (no caption; the page draws its own
// title bar) with the system's shadow and resize borders, and the sign-in
// window "ms-auth", a plain framed one. Each holds one web view controller
// that fills it.
#include <windows.h>

#include <functional>
#include <string>

#include "host/config.hpp"
#include "host/host_commands.hpp"
#include "host/win/webview2.hpp"

namespace pb::host::win {

inline constexpr wchar_t kWindowClass[] = L"PebblehornWindow";

// Registers the window class (with the program's icon). False on failure.
bool register_window_class(HINSTANCE instance);

// The main window, hidden, sized to the configuration's logical size at its
// monitor's scale and centred on that monitor's work area; closing it ends
// the message loop.
HWND create_main_window(HINSTANCE instance, const WindowConfig& config);

// A framed window of `width` x `height` logical pixels of content; `on_destroy`
// runs when it goes.
HWND create_framed_window(HINSTANCE instance, const std::wstring& title, int width, int height,
                          std::function<void()> on_destroy);

// The web view controller that fills `hwnd` from now on (an empty one:
// none). It is shown only while the window is shown and not minimised.
void set_window_content(HWND hwnd, Com<ICoreWebView2Controller> controller);

// The logical size of `n` pixels at the window's scale.
int scaled(HWND hwnd, int n);

// The main window as the page's title bar drives it.
class Win32WindowControl : public WindowControl {
public:
    explicit Win32WindowControl(HWND hwnd) : hwnd_(hwnd) {}
    void minimize() override { ShowWindow(hwnd_, SW_MINIMIZE); }
    void maximize() override { ShowWindow(hwnd_, SW_MAXIMIZE); }
    void unmaximize() override { ShowWindow(hwnd_, SW_RESTORE); }
    bool is_maximized() override { return IsZoomed(hwnd_); }
    WindowFacts facts() override;
    void close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
    void hide() override { ShowWindow(hwnd_, SW_HIDE); }
    void show() override { ShowWindow(hwnd_, SW_SHOW); }
    void set_focus() override;
    void start_dragging() override;
    void start_resize_dragging(Edge edge) override;

private:
    HWND hwnd_;
};

// Stores the main window for the core's launch and exit waiter (hide or
// minimise when a game starts, bring it back when it ends).
void serve_main_window(HWND hwnd);

} // namespace pb::host::win
