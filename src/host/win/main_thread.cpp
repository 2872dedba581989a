// The main thread's queue on Windows: work from any thread (and from the main
// thread itself) waits in order until a message of the thread's loop reaches
// it. Work is never run inside the caller, so nothing runs inside a WebView2
// callback that could open a modal loop there (a dialog, a window drag).
//
// One posted message stands for the whole queue. Before each piece of work
// runs, the message is posted again while work remains, so a piece that
// opens a modal loop (which dispatches posted messages) leaves the rest
// running inside that loop, in order: the queue runs the same way whether
// work was queued before the loop began or during it.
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
bool g_posted = false;   // a kRunQueue message is on its way

// Posts kRunQueue unless one is on its way. Under g_m.
bool post_needed() {
    if (g_posted || !g_target || g_queue.empty()) return false;
    g_posted = true;
    return true;
}

LRESULT CALLBACK target_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kRunQueue) return DefWindowProcW(hwnd, msg, wp, lp);
    {
        std::lock_guard g(g_m);
        g_posted = false;
    }
    for (;;) {
        std::function<void()> fn;
        bool post;
        {
            std::lock_guard g(g_m);
            if (g_queue.empty()) break;
            fn = std::move(g_queue.front());
            g_queue.pop_front();
            post = post_needed();
        }
        if (post) PostMessageW(hwnd, kRunQueue, 0, 0);
        fn();
    }
    return 0;
}

} // namespace

void on_main_thread(std::function<void()> fn) {
    bool post;
    HWND target;
    {
        std::lock_guard g(g_m);
        g_queue.push_back(std::move(fn));
        post = post_needed();
        target = g_target;
    }
    if (post) PostMessageW(target, kRunQueue, 0, 0);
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
    bool post;
    {
        std::lock_guard g(g_m);
        g_target = target;
        post = post_needed();
    }
    if (post) PostMessageW(target, kRunQueue, 0, 0);
    return true;
}

} // namespace win
} // namespace pb::host
