// A stand-in for WebView2Loader.dll in the window's tests: it says a runtime
// A stand-in for WebView2Loader.dll in the window's tests: it says a runtime
// is installed (version PB_FAKE_WEBVIEW2_VERSION, else 156.0.4314.35) and
// then does what PB_FAKE_WEBVIEW2 asks (modes, separated by commas). Without
// a browser:
//   pending    the environment never comes (the default: the window waits)
//   fail       reports that the browser-data folder cannot be used (access denied)
//   broken     reports that the runtime cannot start (E_FAIL)
//   refuse     refuses at once, from the call itself (E_UNEXPECTED)
//   busy       reports a browser of the same folder with other options
//              (ERROR_INVALID_STATE) every time
//   busy-once  the same the first time, then pending
//   page       a browser comes: the environment, the controller and the
//              view, which loads nothing but says what the window asked of it
// and, with a browser, what goes wrong or what the page does:
//   script-refused, script-failed, filter-refused, navigate-refused
//                          that step of setting the view up fails
//   render-exits           the page's web process ends once after it loads
//   render-exits-again     ... every time it loads
//   browser-exits          the browser process ends after the page loads
//   browser-exits-once     ... only the first browser's
//   recreate-fails         the environments asked for after the first fail
//                          (E_FAIL)
// Each document that loads completes its navigation (successfully) before
// a process of the modes ends.
//   replies                the page calls, is reloaded before the answer,
//                          and the new document calls with the same id
// What the program asked for (the browser data folder, the target version,
// the URI schemes, the view's settings and steps, the controller's
// visibility and bounds, the messages posted to the page) is written to the
// file PB_FAKE_WEBVIEW2_LOG, one line each. The browser's events come from
// the program's own message loop, as the runtime's do.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fake_webview2_stubs.hpp"

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[2048];
    DWORD n = GetEnvironmentVariableW(name, buf, 2048);
    return n && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

void log_line(const std::wstring& line) {
    std::wstring path = env(L"PB_FAKE_WEBVIEW2_LOG");
    if (path.empty()) return;
    if (FILE* f = _wfopen(path.c_str(), L"a, ccs=UTF-8")) {
        std::fputws((line + L"\n").c_str(), f);
        std::fclose(f);
    }
}

std::wstring take(LPWSTR s) {
    std::wstring out = s ? s : L"";
    CoTaskMemFree(s);
    return out;
}

void log_options(ICoreWebView2EnvironmentOptions* options) {
    if (!options) return log_line(L"options none");
    LPWSTR target = nullptr;
    options->get_TargetCompatibleBrowserVersion(&target);
    log_line(L"target " + take(target));
    ICoreWebView2EnvironmentOptions4* o4 = nullptr;
    if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&o4))) || !o4)
        return log_line(L"schemes none");
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    o4->GetCustomSchemeRegistrations(&count, &list);
    for (UINT32 i = 0; i < count; ++i) {
        LPWSTR name = nullptr;
        BOOL secure = FALSE, authority = FALSE;
        list[i]->get_SchemeName(&name);
        list[i]->get_TreatAsSecure(&secure);
        list[i]->get_HasAuthorityComponent(&authority);
        UINT32 n = 0;
        LPWSTR* origins = nullptr;
        list[i]->GetAllowedOrigins(&n, &origins);
        std::wstring line = L"scheme " + take(name) + L" secure=" + (secure ? L"1" : L"0") +
                            L" authority=" + (authority ? L"1" : L"0") + L" origins=";
        for (UINT32 k = 0; k < n; ++k) line += (k ? L"," : L"") + take(origins[k]);
        CoTaskMemFree(origins);
        log_line(line);
        list[i]->Release();
    }
    CoTaskMemFree(list);
    o4->Release();
}


bool mode(const wchar_t* name) {
    const std::wstring all = L"," + env(L"PB_FAKE_WEBVIEW2") + L",";
    return all.find(L"," + std::wstring(name) + L",") != std::wstring::npos;
}

LPWSTR co_copy(const std::wstring& s) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
    return out;
}

// Work for the program's message loop, in order (a thread timer's callback
// runs from its DispatchMessage).
std::deque<std::function<void()>> g_later;

void CALLBACK run_later(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    while (!g_later.empty()) {
        auto fn = std::move(g_later.front());
        g_later.pop_front();
        fn();
    }
}

void later(std::function<void()> fn) {
    g_later.push_back(std::move(fn));
    SetTimer(nullptr, 0, 1, run_later);
}

// IUnknown for a stub answering the interfaces `iids`.
template <class Stub>
class Object : public Stub {
public:
    explicit Object(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID* iid : iids_) known = known || IsEqualIID(riid, *iid);
        if (!known) return E_NOINTERFACE;
        *out = static_cast<Stub*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::vector<const IID*> iids_;
    ULONG refs_ = 1;
};

// The handlers of one event, kept for the life of the process.
template <class Handler>
struct Event {
    std::vector<Handler*> handlers;
    HRESULT add(Handler* h, EventRegistrationToken* token) {
        h->AddRef();
        handlers.push_back(h);
        if (token) token->value = static_cast<INT64>(handlers.size());
        return S_OK;
    }
    template <class Args>
    void fire(ICoreWebView2* sender, Args* args) {
        for (Handler* h : handlers) h->Invoke(sender, args);
        args->Release();
    }
};

class Settings final : public Object<fake::StubSettings3> {
public:
    Settings() : Object({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3}) {}
#define PB_FAKE_SETTING(name)                                                                                          \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {                                                            \
        log_line(std::wstring(L"setting " #name " ") + (v ? L"1" : L"0"));                                             \
        return S_OK;                                                                                                   \
    }
    PB_FAKE_SETTING(IsScriptEnabled)
    PB_FAKE_SETTING(IsWebMessageEnabled)
    PB_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    PB_FAKE_SETTING(IsStatusBarEnabled)
    PB_FAKE_SETTING(AreDevToolsEnabled)
    PB_FAKE_SETTING(AreDefaultContextMenusEnabled)
    PB_FAKE_SETTING(AreHostObjectsAllowed)
    PB_FAKE_SETTING(IsZoomControlEnabled)
    PB_FAKE_SETTING(IsBuiltInErrorPageEnabled)
    PB_FAKE_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef PB_FAKE_SETTING
};

class ProcessFailedArgs final : public Object<fake::StubProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ContentLoadingArgs final : public Object<fake::StubContentLoadingEventArgs> {
public:
    ContentLoadingArgs() : Object({&IID_ICoreWebView2ContentLoadingEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = 1, S_OK; }
};

class NavigationCompletedArgs final : public Object<fake::StubNavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs() : Object({&IID_ICoreWebView2NavigationCompletedEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return *v = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
        return *v = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = 1, S_OK; }
};

// Whether the browser process of the first environment has ended (browser-exits-once).
bool g_first_browser_ended = false;

class MessageArgs final : public Object<fake::StubWebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text)
        : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return *v = co_copy(source_), S_OK; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override { return *v = co_copy(text_), S_OK; }

private:
    std::wstring source_, text_;
};

class View final : public Object<fake::StubView> {
public:
    View() : Object({&IID_ICoreWebView2}) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        settings_->AddRef();
        *out = settings_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return *out = co_copy(source_), S_OK; }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log_line(std::wstring(L"navigate ") + uri);
        if (mode(L"navigate-refused")) return E_OUTOFMEMORY;
        source_ = uri;
        later([this] { loaded(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        log_line(L"reload");
        later([this] { loaded(); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        log_line(L"script added");
        if (mode(L"script-refused")) return E_INVALIDARG;
        done->AddRef();
        later([done] {
            done->Invoke(mode(L"script-failed") ? HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) : S_OK, L"1");
            done->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        log_line(std::wstring(L"filter ") + uri);
        return mode(L"filter-refused") ? E_ACCESSDENIED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        log_line(std::wstring(L"posted ") + text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override {
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        return process_failed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventRegistrationToken* t) override {
        return content_loading_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return message_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        return navigation_completed_.add(h, t);
    }
    // Events no mode raises.
#define PB_FAKE_QUIET_EVENT(name)                                                                                      \
    HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2##name##EventHandler*, EventRegistrationToken*) override {       \
        return S_OK;                                                                                                   \
    }
    PB_FAKE_QUIET_EVENT(NavigationStarting)
    PB_FAKE_QUIET_EVENT(NewWindowRequested)
    PB_FAKE_QUIET_EVENT(WindowCloseRequested)
    PB_FAKE_QUIET_EVENT(WebResourceRequested)
#undef PB_FAKE_QUIET_EVENT

private:
    // A document of the page started loading: what the modes make of it.
    void loaded() {
        content_loading_.fire(this, new ContentLoadingArgs());
        if (mode(L"replies") && !called_) {
            called_ = true;
            message_.fire(this, new MessageArgs(source_, LR"({"id":1,"cmd":"window:is_maximized","args":{}})"));
            content_loading_.fire(this, new ContentLoadingArgs()); // reloaded before the answer
            message_.fire(this, new MessageArgs(source_, LR"({"id":1,"cmd":"window:is_visible","args":{}})"));
        }
        navigation_completed_.fire(this, new NavigationCompletedArgs());
        later([this] { ran(); });
    }

    // The page has loaded and runs: which of its processes end now.
    void ran() {
        if (mode(L"render-exits-again") || (mode(L"render-exits") && !render_exited_)) {
            render_exited_ = true;
            process_failed_.fire(this, new ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
        }
        if (mode(L"browser-exits") || (mode(L"browser-exits-once") && !g_first_browser_ended)) {
            g_first_browser_ended = true;
            process_failed_.fire(this, new ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
        }
    }

    Settings* settings_ = new Settings();
    std::wstring source_ = L"about:blank";
    bool render_exited_ = false, called_ = false;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Event<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    Event<ICoreWebView2WebMessageReceivedEventHandler> message_;
    Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
};

class Controller final : public Object<fake::StubController> {
public:
    Controller() : Object({&IID_ICoreWebView2Controller}) {}
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        log_line(std::wstring(L"visible ") + (v ? L"1" : L"0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        log_line(L"bounds " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
                 std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        view_->AddRef();
        *out = view_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        log_line(L"closed");
        return S_OK;
    }

private:
    View* view_ = new View();
};

class Environment final : public Object<fake::StubEnvironment> {
public:
    Environment() : Object({&IID_ICoreWebView2Environment}) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        log_line(L"controller asked");
        done->AddRef();
        later([done] {
            auto* controller = new Controller();
            done->Invoke(S_OK, controller);
            controller->Release();
            done->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        return *out = co_copy(L"156.0.4314.35"), S_OK;
    }
};

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                                                    LPWSTR* version) {
    std::wstring text = env(L"PB_FAKE_WEBVIEW2_VERSION");
    if (text.empty()) text = L"156.0.4314.35";
    *version = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(*version, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    log_line(L"version asked");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    static int calls = 0;
    ++calls;
    log_line(std::wstring(L"user_data ") + (user_data ? user_data : L"(none)"));
    log_options(options);
    if (mode(L"fail")) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
    } else if (mode(L"broken") || (mode(L"recreate-fails") && calls > 1)) {
        done->Invoke(E_FAIL, nullptr);
    } else if (mode(L"refuse")) {
        return E_UNEXPECTED;
    } else if (mode(L"busy") || (mode(L"busy-once") && calls == 1)) {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
    } else if (mode(L"page")) {
        done->AddRef();
        later([done] {
            auto* environment = new Environment();
            done->Invoke(S_OK, environment);
            environment->Release();
            done->Release();
        });
    }
    return S_OK; // pending: the environment never comes
}
