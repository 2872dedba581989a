// The main thread's queue on Windows: work from any thread (and from the main
// thread itself) waits in order until the message loop reaches it. Work is
// never run inside the caller, so nothing runs inside a WebView2 callback
// that could open a modal loop there (a dialog, a window drag).
#include "host/main_thread.hpp"

#include <windows.h>

#include <deque>
#include <mutex>

#include "host/win/main_thread.hpp"

namespace pb::host {
namespace {

constexpr UINT kRunQueue = WM_APP + 1;

std::mutex g_m;
std::deque<std::function<void()>> g_queue;
HWND g_target = nullptr; // a message-only window of the main thread

LRESULT CALLBACK target_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kRunQueue) return DefWindowProcW(hwnd, msg, wp, lp);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard g(g_m);
            if (g_queue.empty()) break;
            fn = std::move(g_queue.front());
            g_queue.pop_front();
        }
        fn();
    }
    return 0;
}

} // namespace

void on_main_thread(std::function<void()> fn) {
    bool first;
    HWND target;
    {
        std::lock_guard g(g_m);
        first = g_queue.empty();
        g_queue.push_back(std::move(fn));
        target = g_target;
    }
    if (first && target) PostMessageW(target, kRunQueue, 0, 0);
}

namespace win {

bool start_main_thread_queue(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = target_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"PebblehornMainThread";
    if (!RegisterClassExW(&wc)) return false;
    HWND target = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!target) return false;
    bool pending;
    {
        std::lock_guard g(g_m);
        g_target = target;
        pending = !g_queue.empty();
    }
    if (pending) PostMessageW(target, kRunQueue, 0, 0);
    return true;
}

} // namespace win
} // namespace pb::host
