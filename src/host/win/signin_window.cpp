/*
 * Implements the sign-in window's toolkit on Windows. open() needs the environment given to
 * set_sign_in_environment, makes a framed window and asks for an InPrivate controller in it;
 * view_made() finishes asynchronously by locking the settings down, filling the window, attaching
 * watch()'s handlers and opening the URL. Each navigation and new-window request asks the
 * SignInWindow whether to go on, and a failed load becomes a reason through sign_in_load_failure
 * and kFailures. close() only posts WM_CLOSE; the window's destroy callback then tells the
 * SignInWindow, unless open() abandoned that window itself.
 */
#include "host/win/signin_window.hpp"

#include "host/signin_window.hpp"
#include "host/win/window.hpp"

namespace pb::host::win {
namespace {

// Empty until set_sign_in_environment runs; open() refuses every sign-in while it is.
Com<ICoreWebView2Environment> g_env; // main thread

// A URI that cannot be read comes back as an empty string, and that empty string is what
// navigation() is asked about.
std::string uri_of(ICoreWebView2NavigationStartingEventArgs* args) {
    CoText uri;
    return SUCCEEDED(args->get_Uri(uri.put())) ? narrow(uri.text()) : std::string();
}

void watch(const Com<ICoreWebView2>& view, const std::shared_ptr<SignInWindow>& s) {
    EventRegistrationToken token;
    view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     [s](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                         // navigation() returning false cancels the navigation
                                         // before it starts.
                                         if (!s->navigation(uri_of(args))) args->put_Cancel(TRUE);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    // A page's request for a new window never opens one: it is followed (or
    // refused) in this view.
    view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     IID_ICoreWebView2NewWindowRequestedEventHandler,
                                     [s](ICoreWebView2* v, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                         // Marked handled first, so no window opens even when the
                                         // URI cannot be read or is refused. Navigate then raises
                                         // NavigationStarting, so navigation() is asked about the
                                         // same URI a second time.
                                         args->put_Handled(TRUE);
                                         CoText uri;
                                         if (SUCCEEDED(args->get_Uri(uri.put())) && s->navigation(narrow(uri.text())))
                                             v->Navigate(uri.text().c_str());
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    view->add_NavigationCompleted(handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      IID_ICoreWebView2NavigationCompletedEventHandler,
                                      [s](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                          BOOL ok = TRUE;
                                          COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                                          // A result that cannot be read counts as success, and
                                          // nothing ends the sign-in.
                                          if (FAILED(args->get_IsSuccess(&ok)) || ok) return S_OK;
                                          // If the status cannot be read it stays UNKNOWN, which
                                          // kFailures does not list, so no failure is reported.
                                          args->get_WebErrorStatus(&status);
                                          if (auto why = sign_in_load_failure(status)) s->load_failed(*why);
                                          return S_OK;
                                      })
                                      .get(),
                                  &token);
}

// The view is made; it fills the window once its settings are locked down.
HRESULT view_made(HWND hwnd, const std::string& url, const std::shared_ptr<SignInWindow>& s, HRESULT hr,
                  ICoreWebView2Controller* raw) {
    // The controller can arrive after the window closed or after open() made another window for
    // this sign-in; it is then left unused.
    if (!IsWindow(hwnd) || s->window != hwnd) return S_OK; // closed meanwhile
    auto controller = Com<ICoreWebView2Controller>::share(raw);
    Com<ICoreWebView2> view;
    if (SUCCEEDED(hr) && controller) hr = controller->get_CoreWebView2(view.put());
    if (FAILED(hr) || !view) {
        s->load_failed("the sign-in view could not be created: " + hresult_text(FAILED(hr) ? hr : E_FAIL));
        return S_OK;
    }
    Com<ICoreWebView2Settings> settings;
    hr = view->get_Settings(settings.put());
    // Either the reason the settings could not be read or the result of lock_down_sign_in_view.
    Status locked = FAILED(hr) || !settings ? Status(Error("reading its settings: " + hresult_text(FAILED(hr) ? hr : E_FAIL)))
                                            : lock_down_sign_in_view(settings.get());
    if (!locked) {
        s->load_failed("the sign-in view could not be set up: " + locked.error().to_string());
        return S_OK;
    }
    set_window_content(hwnd, controller);
    // The handlers are attached before Navigate, so the very first navigation already passes
    // through navigation().
    watch(view, s);
    if (HRESULT nav = view->Navigate(widen(url).c_str()); FAILED(nav))
        s->load_failed("the sign-in page could not be opened: " + hresult_text(nav));
    return S_OK;
}

class Win32SignInToolkit : public SignInToolkit {
public:
    explicit Win32SignInToolkit(HINSTANCE instance) : instance_(instance) {}

    Status open(const std::string& url, const std::shared_ptr<SignInWindow>& s) override {
        if (!g_env) return Error("the web view has not started");
        // Only a private view keeps no cookies or storage after the window;
        // the sign-in is never made in the program's persistent profile.
        auto env10 = g_env.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
        // A runtime without ICoreWebView2Environment10 cannot make InPrivate controllers, so the
        // sign-in stops here rather than use a normal profile.
        if (!env10)
            return Error("this WebView2 Runtime cannot make the private web view the sign-in needs; update the "
                         "Microsoft Edge WebView2 Runtime and try again");
        Com<ICoreWebView2ControllerOptions> options;
        HRESULT hr = env10->CreateCoreWebView2ControllerOptions(options.put());
        // A success with no object is treated as E_FAIL, so options is never used while null.
        if (SUCCEEDED(hr) && !options) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = options->put_IsInPrivateModeEnabled(TRUE);
        if (FAILED(hr)) return Error("the private web view the sign-in needs could not be set up: " + hresult_text(hr));

        auto live = std::make_shared<bool>(true); // false once abandoned: its going ends no sign-in
        HWND hwnd = create_framed_window(instance_, widen(kSignInTitle), kSignInWidth, kSignInHeight, [s, live] {
            if (*live) s->destroyed();
        });
        if (!hwnd) return Error("the window could not be made: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        // Set before the controller is asked for, because view_made compares it with the window it
        // was made for.
        s->window = hwnd;
        ShowWindow(hwnd, SW_SHOW);
        auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [hwnd, url, s](HRESULT result, ICoreWebView2Controller* raw) { return view_made(hwnd, url, s, result, raw); });
        hr = env10->CreateCoreWebView2ControllerWithOptions(hwnd, options.get(), done.get());
        // The destroy callback runs from inside DestroyWindow, so live is cleared first: the
        // caller gets this error, and destroyed() is never called for the abandoned window.
        if (FAILED(hr)) {
            *live = false;
            s->window = nullptr;
            DestroyWindow(hwnd);
            return Error("the sign-in view could not be created: " + hresult_text(hr));
        }
        return {};
    }

    // A window that is null or already gone is left alone; otherwise destroyed() follows later,
    // from the destroy callback.
    void close(SignInWindow& s) override {
        HWND hwnd = static_cast<HWND>(s.window);
        if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }

private:
    HINSTANCE instance_;
};

// One row of kFailures: the status, the name printed after it, and the clause that explains it.
struct StatusText {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    const char* name;
    const char* clause;
};

// The statuses a browser stops on.
constexpr StatusText kFailures[] = {
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, "CERTIFICATE_COMMON_NAME_IS_INCORRECT",
     "the server's certificate is made out to another name"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, "CERTIFICATE_EXPIRED", "the server's certificate has expired"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS, "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
     "the client certificate has errors"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, "CERTIFICATE_REVOKED",
     "the server's certificate has been revoked"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, "CERTIFICATE_IS_INVALID",
     "the server's certificate is not valid"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, "SERVER_UNREACHABLE", "the server cannot be reached"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, "TIMEOUT", "the connection timed out"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, "ERROR_HTTP_INVALID_SERVER_RESPONSE",
     "the server's answer is not valid HTTP"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, "CONNECTION_ABORTED", "the connection was aborted"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, "CONNECTION_RESET", "the connection was reset"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, "DISCONNECTED", "the computer is not connected to the internet"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "CANNOT_CONNECT", "no connection to the server could be made"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, "HOST_NAME_NOT_RESOLVED",
     "the server's name could not be found"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, "REDIRECT_FAILED", "a redirection failed"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, "UNEXPECTED_ERROR", "an unexpected error occurred"},
};

} // namespace

// Linear search of kFailures. For example, TIMEOUT gives "the connection timed out, web error
// status TIMEOUT"; a status not in the table gives nullopt.
std::optional<std::string> sign_in_load_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    for (const auto& f : kFailures)
        if (f.status == status) return std::string(f.clause) + ", web error status " + f.name;
    return std::nullopt;
}

// Stops at the first setting that fails, so web messages stay as they were if the developer tools
// cannot be turned off.
Status lock_down_sign_in_view(ICoreWebView2Settings* settings) {
    if (HRESULT hr = settings->put_AreDevToolsEnabled(FALSE); FAILED(hr))
        return Error("turning off the developer tools: " + hresult_text(hr));
    if (HRESULT hr = settings->put_IsWebMessageEnabled(FALSE); FAILED(hr))
        return Error("turning off the web messages: " + hresult_text(hr));
    return {};
}

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host(HINSTANCE instance) {
    // The platform-neutral sign-in host does the work and drives this file's toolkit.
    return pb::host::make_sign_in_window_host(std::make_shared<Win32SignInToolkit>(instance));
}

// Replaces any environment set earlier; a null one makes every later open() fail again.
void set_sign_in_environment(Com<ICoreWebView2Environment> env) { g_env = std::move(env); }

} // namespace pb::host::win
