/*
 * Fake WebView2 objects let the sign-in window set itself up without a runtime. A test sets a
 * FakeEnvironment's fields, hands it to the window, then reads back the request count, the
 * recorded options and the settings. FakeEnvironment makes a FakeControllerOptions when asked and
 * keeps it in last_options, so the test can see whether in-private mode was put on it. Controller
 * requests are only counted and answered with create_result. Their completion handler is never
 * invoked, so a successful request leaves the window waiting. FakeSettings keeps the two flags the
 * window turns off and can be told to refuse every put.
 */
#pragma once
// Stand-ins for the WebView2 objects the sign-in window uses, for the window
// tests under Wine (which has no WebView2 Runtime): an environment that
// offers ICoreWebView2Environment10 or only the first interface, and whose
// controller creation answers as a case asks; controller options and view
// settings that record what was set. Every other method answers E_NOTIMPL.
#include <windows.h>

#include <string>

#include "WebView2.h"
#include "fake_webview2_stubs.hpp"
#include "host/win/com.hpp"

namespace pbtest {

using pb::host::win::answer_query;
using pb::host::win::RefCounted;

class FakeControllerOptions final : public ICoreWebView2ControllerOptions, RefCounted {
public:
    // Starts FALSE, so a TRUE here means the window put in-private mode on these options.
    BOOL in_private = FALSE;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return answer_query<ICoreWebView2ControllerOptions>(this, riid, IID_ICoreWebView2ControllerOptions, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR) override { return E_NOTIMPL; }
    // The out pointer is written without a null check, so callers must pass one.
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* v) override { return *v = in_private, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL v) override { return in_private = v, S_OK; }
};

// Settings start as WebView2's defaults: everything on. Only the settings
// the sign-in window turns off are played; it asks for the first interface.
class FakeSettings final : public fake::StubSettings3, RefCounted {
public:
    // Both start TRUE, so a FALSE seen by the test can only come from a put by the window.
    BOOL dev_tools = TRUE, web_messages = TRUE;
    // With a failing code such as E_ACCESSDENIED, both puts return it and leave their flag
    // unchanged. S_OK or any other success code, S_FALSE included, lets the put store v.
    HRESULT refuse = S_OK; // what every put answers
    // Only the first settings interface id is passed to answer_query, matching what the sign-in
    // window asks for.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return answer_query<ICoreWebView2Settings>(this, riid, IID_ICoreWebView2Settings, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override { return *v = web_messages, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        return FAILED(refuse) ? refuse : (web_messages = v, S_OK);
    }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return *v = dev_tools, S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
        return FAILED(refuse) ? refuse : (dev_tools = v, S_OK);
    }
};

// The environment: with `with10` it offers ICoreWebView2Environment10 (the
// private views); `options_result` is what making controller options
// answers, `create_result` what asking for the controller answers (at once;
// a success never completes).
class FakeEnvironment final : public ICoreWebView2Environment10, RefCounted {
public:
    // When false, asking for ICoreWebView2Environment10 gets E_NOINTERFACE, so the window must
    // cope without the private views.
    bool with10 = true;
    // A failing options_result makes CreateCoreWebView2ControllerOptions return it with a null out
    // value. create_result is returned directly by both controller-creation calls.
    HRESULT options_result = S_OK, create_result = S_OK;
    // Counts calls with and without options alike, e.g. 1 after a single
    // CreateCoreWebView2ControllerWithOptions.
    int controllers_asked = 0;
    // Replaced on each successful options request, so it holds the most recent one.
    pb::host::win::Com<FakeControllerOptions> last_options;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // All three accepted ids get the same pointer, because ICoreWebView2Environment10 derives
        // from ICoreWebView2Environment and IUnknown in a single chain.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2Environment) ||
            (with10 && IsEqualIID(riid, IID_ICoreWebView2Environment10)))
            *out = static_cast<ICoreWebView2Environment10*>(this);
        if (!*out) return E_NOINTERFACE;
        // On success the caller owns the added reference and must release it, as COM requires.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    // The handler is ignored, so even an S_OK answer never completes and the window stays waiting
    // for its controller.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND,
                                                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        ++controllers_asked;
        return create_result;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** value) override {
        *value = nullptr;
        // The out value was already cleared, so a caller seeing the failure is not left holding a
        // stale pointer.
        if (FAILED(options_result)) return options_result;
        last_options = pb::host::win::Com<FakeControllerOptions>::adopt(new FakeControllerOptions());
        *value = last_options.get();
        (*value)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
        HWND, ICoreWebView2ControllerOptions*, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        ++controllers_asked;
        return create_result;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, ICoreWebView2WebResourceRequest**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR, IStream*, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND, ICoreWebView2ContextMenuItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(HWND, ICoreWebView2ControllerOptions*, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override { return E_NOTIMPL; }
};

} // namespace pbtest
