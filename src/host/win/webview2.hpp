#pragma once
// The WebView2 SDK's interfaces (WebView2.h from the SDK package, see
// scripts/windows-webview2.sh) and what the window needs around them: the
// loader found beside the program, the environment's options with the page's
// two URI schemes, and the texts of WebView2's failures.
#include <windows.h>

#include <filesystem>
#include <string>

#include "WebView2.h"
#include "core/error.hpp"
#include "host/win/com.hpp"

namespace pb::host::win {

// WebView2Loader.dll, loaded from the program's own folder (never searched
// for elsewhere), so the runtime is found the way the loader finds it,
// including the runtime's own environment overrides.
class Loader {
public:
    static Result<Loader> load(const std::filesystem::path& dll);
    // The installed runtime's version, or the loader's error (the runtime is
    // missing: 0x80070002).
    HRESULT available_version(std::wstring& version) const;
    HRESULT create_environment(const std::filesystem::path& user_data, ICoreWebView2EnvironmentOptions* options,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

private:
    using CreateFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    CreateFn create_ = nullptr;
    VersionFn version_ = nullptr;
};

// The environment's options: the app scheme and the asset scheme, each with
// an authority ("pebblehorn://app", "pb-asset://localhost") and treated as
// secure, and the asset scheme open to requests of the app origin.
Com<ICoreWebView2EnvironmentOptions> environment_options();

// "<the system's text> (HRESULT 0x80070002)".
std::string hresult_text(HRESULT hr);

// The oldest runtime the window works with: the one that first registers
// the page's URI schemes (ICoreWebView2EnvironmentOptions4).
inline constexpr wchar_t kMinimumRuntime[] = L"110.0.1587.40";

// Whether the runtime version `have` ("120.0.2210.91", perhaps followed by a
// channel's name) is `need` or newer; an unreadable version is not.
bool version_at_least(std::wstring_view have, std::wstring_view need);

// What the player reads when the WebView2 Runtime is missing.
std::string runtime_missing_text(HRESULT hr);

// ... when the installed runtime `version` is older than kMinimumRuntime.
std::string runtime_too_old_text(const std::wstring& version);

// ... when making the environment (the browser process) failed with `hr`:
// the runtime missing, the browser-data folder that cannot be used (named),
// a browser of that folder still running with other options, or the
// runtime `version` that cannot start.
std::string environment_failure_text(HRESULT hr, const std::wstring& version,
                                     const std::filesystem::path& data_folder);

// ... when the environment did not come within `seconds`.
std::string environment_timeout_text(const std::wstring& version, long seconds);

// A wide string as UTF-8 and back.
std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);

} // namespace pb::host::win
