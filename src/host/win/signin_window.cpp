#include "host/win/signin_window.hpp"

#include <future>

#include "host/main_thread.hpp"
#include "host/win/window.hpp"

namespace pb::host::win {
namespace {

Com<ICoreWebView2Environment> g_env; // main thread
HWND g_current = nullptr;           // the open "ms-auth" window, main thread

struct SignIn {
    accounts::SignInWindowEvents events;
};

std::string uri_of(ICoreWebView2NavigationStartingEventArgs* args) {
    CoText uri;
    return SUCCEEDED(args->get_Uri(uri.put())) ? narrow(uri.text()) : std::string();
}

void watch(const Com<ICoreWebView2>& view, const std::shared_ptr<SignIn>& s) {
    EventRegistrationToken token;
    view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     [s](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                         if (!s->events.on_navigation(uri_of(args))) args->put_Cancel(TRUE);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    // A page's request for a new window never opens one: it is followed (or
    // refused) in this view.
    view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     IID_ICoreWebView2NewWindowRequestedEventHandler,
                                     [s](ICoreWebView2* v, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                         args->put_Handled(TRUE);
                                         CoText uri;
                                         if (SUCCEEDED(args->get_Uri(uri.put())) &&
                                             s->events.on_navigation(narrow(uri.text())))
                                             v->Navigate(uri.text().c_str());
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    // A page that cannot be loaded ends the sign-in with the engine's reason;
    // a navigation this window cancelled (the redirect page) is no failure.
    view->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [s](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL ok = TRUE;
                COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                args->get_IsSuccess(&ok);
                args->get_WebErrorStatus(&status);
                if (!ok && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED && s->events.on_load_failed)
                    s->events.on_load_failed("the page could not be loaded (web error status " +
                                             std::to_string(static_cast<int>(status)) + ")");
                return S_OK;
            })
            .get(),
        &token);
}

void create_view(HWND hwnd, const std::string& url, const std::shared_ptr<SignIn>& s) {
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [hwnd, url, s](HRESULT hr, ICoreWebView2Controller* raw) {
            auto controller = Com<ICoreWebView2Controller>::share(raw);
            Com<ICoreWebView2> view;
            if (SUCCEEDED(hr) && controller) hr = controller->get_CoreWebView2(view.put());
            if (!IsWindow(hwnd)) return S_OK; // closed meanwhile
            if (FAILED(hr) || !view) {
                if (s->events.on_load_failed) s->events.on_load_failed(hresult_text(FAILED(hr) ? hr : E_FAIL));
                return S_OK;
            }
            set_window_content(hwnd, controller);
            controller->put_IsVisible(TRUE);
            watch(view, s);
            view->Navigate(widen(url).c_str());
            return S_OK;
        });
    // A private view keeps no cookies or storage of its own after the window.
    if (auto env10 = g_env.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10)) {
        Com<ICoreWebView2ControllerOptions> options;
        if (SUCCEEDED(env10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
            options->put_IsInPrivateModeEnabled(TRUE);
            env10->CreateCoreWebView2ControllerWithOptions(hwnd, options.get(), done.get());
            return;
        }
    }
    g_env->CreateCoreWebView2Controller(hwnd, done.get());
}

Status open_on_main_thread(HINSTANCE instance, const std::string& url, accounts::SignInWindowEvents events) {
    if (!g_env) return Error("could not create the sign-in window: the web view has not started");
    auto s = std::make_shared<SignIn>(SignIn{std::move(events)});
    auto slot = std::make_shared<HWND>(nullptr);
    HWND hwnd = create_framed_window(instance, L"Sign in with Microsoft - Pebblehorn", 520, 680, [s, slot] {
        if (g_current == *slot) g_current = nullptr;
        auto destroyed = std::move(s->events.on_destroyed);
        if (destroyed) destroyed();
    });
    if (!hwnd) return Error("could not create the sign-in window");
    *slot = g_current = hwnd;
    ShowWindow(hwnd, SW_SHOW);
    create_view(hwnd, url, s);
    return {};
}

class Win32SignInWindowHost : public accounts::SignInWindowHost {
public:
    explicit Win32SignInWindowHost(HINSTANCE instance) : instance_(instance) {}

    Status open(const std::string& url, accounts::SignInWindowEvents events) override {
        auto built = std::make_shared<std::promise<Status>>();
        auto done = built->get_future();
        HINSTANCE instance = instance_;
        on_main_thread([=]() mutable { built->set_value(open_on_main_thread(instance, url, std::move(events))); });
        return done.get();
    }

    void close() override {
        on_main_thread([] {
            if (g_current && IsWindow(g_current)) PostMessageW(g_current, WM_CLOSE, 0, 0);
        });
    }

private:
    HINSTANCE instance_;
};

} // namespace

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host(HINSTANCE instance) {
    return std::make_shared<Win32SignInWindowHost>(instance);
}

void set_sign_in_environment(Com<ICoreWebView2Environment> env) { g_env = std::move(env); }

} // namespace pb::host::win
