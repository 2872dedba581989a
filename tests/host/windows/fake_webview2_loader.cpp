// A stand-in for WebView2Loader.dll in the window's tests: it says a runtime
// is installed (version PB_FAKE_WEBVIEW2_VERSION, else 156.0.4314.35) and
// then, as PB_FAKE_WEBVIEW2 asks, makes no environment:
//   pending    never finishes making it (the default: the window waits)
//   fail       reports that the browser-data folder cannot be used (access denied)
//   broken     reports that the runtime cannot start (E_FAIL)
//   refuse     refuses at once, from the call itself (E_UNEXPECTED)
//   busy       reports a browser of the same folder with other options
//              (ERROR_INVALID_STATE) every time
//   busy-once  the same the first time, then pending
// What the program asked for (the browser data folder, the target version,
// the URI schemes) is written to the file PB_FAKE_WEBVIEW2_LOG, one line each.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "WebView2.h"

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
    const std::wstring mode = env(L"PB_FAKE_WEBVIEW2");
    if (mode == L"fail") done->Invoke(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), nullptr);
    else if (mode == L"broken") done->Invoke(E_FAIL, nullptr);
    else if (mode == L"refuse") return E_UNEXPECTED;
    else if (mode == L"busy" || (mode == L"busy-once" && calls == 1))
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
    return S_OK; // pending: the environment never comes
}
