/*
 * Provides the WebView2 environment for the window and the texts for start-up failures. The two
 * COM classes are in-process option objects: EnvironmentOptions carries the browser arguments,
 * language and target version along with the custom scheme registrations, which are
 * SchemeRegistration objects. environment_options fills these in, and the result goes to
 * Loader::create_environment. Loader finds the loader DLL's two exports. Every string or array
 * handed out through a getter is a new CoTaskMemAlloc copy for the caller to free. The functions
 * after hresult_text compare runtime versions and word the messages for a runtime that is missing,
 * too old, failing or slow to start.
 */
#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <vector>

#include "host/config.hpp"
#include "host/win/webview2.hpp"
#include "platform/windows_util.hpp"

namespace pb::host::win {
namespace {

// Copies s into a new CoTaskMemAlloc buffer, adding room for the terminator: L"app" takes 4
// wchar_t. The result is null when the allocation fails.
LPWSTR co_copy(std::wstring_view s) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    s.copy(out, s.size());
    out[s.size()] = L'\0';
    return out;
}

// Every string getter uses this: E_POINTER when there is no out parameter, E_OUTOFMEMORY when the
// copy fails.
HRESULT give(LPWSTR* out, std::wstring_view s) {
    if (!out) return E_POINTER;
    *out = co_copy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The scheme name is fixed at construction. TreatAsSecure and HasAuthorityComponent both start
// TRUE, and origins_ is the allow-list that WebView2 reads back through GetAllowedOrigins.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
public:
    SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
        : name_(std::move(name)), origins_(std::move(origins)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return answer_query<ICoreWebView2CustomSchemeRegistration>(this, riid,
                                                                    IID_ICoreWebView2CustomSchemeRegistration, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return give(name, name_); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* v) override { return flag(v, secure_); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL v) override { return secure_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* v) override { return flag(v, authority_); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL v) override { return authority_ = v, S_OK; }
    // The caller gets one CoTaskMemAlloc array plus one CoTaskMemAlloc string per origin. An empty
    // list gives count 0 and a null array, and nothing is allocated.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        *count = 0;
        *origins = nullptr;
        if (origins_.empty()) return S_OK;
        auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
        if (!list) return E_OUTOFMEMORY;
        for (size_t i = 0; i < origins_.size(); ++i) list[i] = co_copy(origins_[i]);
        *origins = list;
        *count = static_cast<UINT32>(origins_.size());
        return S_OK;
    }
    // Replaces the whole list with copies of the given strings.
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        origins_.assign(origins, origins + count);
        return S_OK;
    }

private:
    static HRESULT flag(BOOL* out, BOOL v) { return out ? (*out = v, S_OK) : E_POINTER; }
    std::wstring name_;
    std::vector<std::wstring> origins_;
    BOOL secure_ = TRUE, authority_ = TRUE;
};

// One object serves two interfaces. IUnknown always maps to the first one, so every query for
// IUnknown returns the same pointer, as COM identity requires.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions) || IsEqualIID(riid, IID_IUnknown))
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4))
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        if (!*out) return E_NOINTERFACE;
        // The reference that the pointer handed out in *out carries.
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    // Getters return copies through give. Setters go through set, where a null argument clears the
    // field.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(v, arguments_); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return set(arguments_, v); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(v, language_); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return set(language_, v); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(v, target_); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return set(target_, v); }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        return v ? (*v = sso_, S_OK) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override { return sso_ = v, S_OK; }

    // Each pointer in the array carries its own AddRef, so the caller releases every entry and
    // frees the array with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** out) override {
        if (!count || !out) return E_POINTER;
        *count = 0;
        *out = nullptr;
        if (schemes_.empty()) return S_OK;
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!list) return E_OUTOFMEMORY;
        for (size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef(); // the caller's reference
        }
        *out = list;
        *count = static_cast<UINT32>(schemes_.size());
        return S_OK;
    }
    // Replaces the held list. environment_options drops its own references right after this call,
    // so from then on these entries keep the registrations alive.
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                           ICoreWebView2CustomSchemeRegistration** in) override {
        schemes_.clear();
        for (UINT32 i = 0; i < count; ++i) schemes_.push_back(Com<ICoreWebView2CustomSchemeRegistration>::share(in[i]));
        return S_OK;
    }

private:
    static HRESULT set(std::wstring& field, LPCWSTR v) {
        field = v ? v : L"";
        return S_OK;
    }
    // target_ starts at the build's PB_WEBVIEW2_TARGET_VERSION, and the other strings start empty.
    std::wstring arguments_, language_, target_ = PB_WEBVIEW2_TARGET_VERSION;
    BOOL sso_ = FALSE;
    std::vector<Com<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

// The result is null when the module has no export of that name; Loader::load checks for that.
template <class Fn>
Fn proc(HMODULE m, const char* name) {
    // The loader's exports, called through their declared types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

} // namespace

std::string narrow(std::wstring_view text) { return platform::win::utf8(text); }
std::wstring widen(std::string_view text) { return platform::win::wide(text); }

Result<Loader> Loader::load(const std::filesystem::path& dll) {
    // LOAD_WITH_ALTERED_SEARCH_PATH makes the DLL's own folder the place its dependencies are
    // looked up in, for a full path.
    HMODULE m = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m) return platform::win::last_error().context("loading " + narrow(dll.native()));
    Loader l;
    l.create_ = proc<CreateFn>(m, "CreateCoreWebView2EnvironmentWithOptions");
    l.version_ = proc<VersionFn>(m, "GetAvailableCoreWebView2BrowserVersionString");
    // Both exports are required. The module is never freed, so the function pointers stay valid
    // for the whole process.
    if (!l.create_ || !l.version_) return Error(narrow(dll.native()) + " is not the WebView2 loader");
    return l; // loaded for the life of the process
}

HRESULT Loader::available_version(std::wstring& version) const {
    CoText v;
    // A null browser folder asks for the installed runtime. Success with an empty version becomes
    // ERROR_FILE_NOT_FOUND, which is_missing counts as missing.
    HRESULT hr = version_(nullptr, v.put());
    if (FAILED(hr)) return hr;
    version = v.text();
    // No error and no version: no runtime either.
    return version.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

HRESULT Loader::create_environment(const std::filesystem::path& user_data, ICoreWebView2EnvironmentOptions* options,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
    // The result only says whether the request started; `done` receives the environment or its
    // error later.
    return create_(nullptr, user_data.c_str(), options, done);
}

// After SetCustomSchemeRegistrations, each Release drops the reference from `new`, so the options
// own both registrations. Both registrations allow only the app origin. The query for
// ICoreWebView2EnvironmentOptions4 is answered by EnvironmentOptions::QueryInterface itself.
Com<ICoreWebView2EnvironmentOptions> environment_options() {
    auto options = Com<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
    const std::wstring app_origin = widen(kAppOrigin);
    ICoreWebView2CustomSchemeRegistration* schemes[] = {
        new SchemeRegistration(widen(kAppScheme), {app_origin}),
        new SchemeRegistration(widen(kAssetScheme), {app_origin}),
    };
    options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4)
        ->SetCustomSchemeRegistrations(2, schemes);
    for (auto* s : schemes) s->Release(); // the options hold them now
    return options;
}

std::string hresult_text(HRESULT hr) {
    char code[16];
    // Eight hex digits: HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) gives "0x80070005", and the text
    // ends as "<system text> (HRESULT 0x80070005)". Codes outside FACILITY_WIN32 get the word
    // "error" instead of a system text.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = HRESULT_FACILITY(hr) == FACILITY_WIN32
                           ? platform::win::error(HRESULT_CODE(hr)).to_string()
                           : std::string("error");
    // The system's text without its own "(os error N)": the HRESULT says it.
    if (auto cut = text.rfind(" (os error "); cut != std::string::npos) text.resize(cut);
    return text + " (HRESULT " + code + ")";
}

namespace {

constexpr const char* kOffer = "Microsoft offers it at https://developer.microsoft.com/microsoft-edge/webview2/ "
                               "(the Evergreen Runtime)";

// The version's leading numbers, "120.0.2210.91 beta" -> {120, 0, 2210, 91}.
std::vector<unsigned long> version_numbers(std::wstring_view v) {
    // Reads dot-separated runs of digits from the start and stops at the first character that is
    // neither. A number stops growing once it reaches 100000000, which keeps n well inside
    // unsigned long. "1..2" gives {1}, and "beta" gives {}.
    std::vector<unsigned long> out;
    size_t i = 0;
    while (i < v.size() && iswdigit(v[i])) {
        unsigned long n = 0;
        for (; i < v.size() && iswdigit(v[i]) && n < 100000000; ++i) n = n * 10 + (v[i] - L'0');
        out.push_back(n);
        if (i >= v.size() || v[i] != L'.') break;
        ++i;
    }
    return out;
}

// The three Win32 codes that count as no runtime, whether they come from the version query or from
// creating the environment.
bool is_missing(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
           hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

} // namespace

// The shorter list is padded with zeros and the lists are compared in order: "120.0" against
// "119.0.1" becomes {120,0,0} >= {119,0,1}, which is true. A `have` without leading digits is
// never enough, while a `need` without them pads to zeros and so lets any readable version pass.
bool version_at_least(std::wstring_view have, std::wstring_view need) {
    auto a = version_numbers(have), b = version_numbers(need);
    if (a.empty()) return false;
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    return a >= b;
}

std::string runtime_missing_text(HRESULT hr) {
    return "the Microsoft Edge WebView2 Runtime, which shows Pebblehorn's window, is missing: " + hresult_text(hr) +
           ". Windows 10 and 11 usually have it already. " + kOffer + "; install it and start Pebblehorn again.";
}

std::string runtime_too_old_text(const std::wstring& version) {
    return "the Microsoft Edge WebView2 Runtime on this computer is version " + narrow(version) +
           ", too old for Pebblehorn, which needs version " + narrow(kMinimumRuntime) +
           " or newer. Windows Update brings newer ones; " + kOffer + ". Update it and start Pebblehorn again.";
}

std::string environment_failure_text(HRESULT hr, const std::wstring& version,
                                     const std::filesystem::path& data_folder) {
    // Checked in order: a missing runtime, a folder it may not write to, a browser still running
    // on the folder with other options, and then any other failure, named with the version.
    if (is_missing(hr)) return runtime_missing_text(hr);
    const std::string folder = narrow(data_folder.native());
    if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
        return "the web view cannot use its data folder " + folder + ": " + hresult_text(hr) +
               ". Check that your Windows account may write to that folder, then start Pebblehorn again.";
    if (hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE))
        return "a WebView2 browser of the data folder " + folder +
               " is still running with other settings (after an update, the previous Pebblehorn may still be "
               "ending): " + hresult_text(hr) + ". Close every Pebblehorn window and start it again.";
    return "the Microsoft Edge WebView2 Runtime " + narrow(version) + " could not start: " + hresult_text(hr) +
           ". Restart the computer; if that does not help, reinstall the runtime (" + kOffer +
           ") and start Pebblehorn again.";
}

// Uses "second" only when seconds is exactly 1.
std::string environment_timeout_text(const std::wstring& version, long seconds) {
    return "the Microsoft Edge WebView2 Runtime " + narrow(version) + " did not start its browser within " +
           std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           ". Restart the computer; if that does not help, reinstall the runtime (" + kOffer +
           ") and start Pebblehorn again.";
}

} // namespace pb::host::win
