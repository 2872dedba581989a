/*
 * Resolves the user's folders from the shell's known folders and reads environment variables in
 * UTF-16, handing them back as UTF-8. home_dir() is Profile, while data_home() and config_home()
 * are both RoamingAppData.
 */
#include "platform/user_dirs.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows_util.hpp"

namespace pb::platform {

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
    const KNOWNFOLDERID& id = which == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData
                              : which == KnownFolder::LocalAppData ? FOLDERID_LocalAppData
                                                                   : FOLDERID_Profile;
    PWSTR raw = nullptr;
    // The shell allocates raw, and it is freed below whether or not the call succeeded.
    HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && raw && raw[0]) out = std::filesystem::path(raw);
    ::CoTaskMemFree(raw);
    // A relative answer is refused, as on Linux, so no caller resolves against the working folder.
    if (out && !out->is_absolute()) return std::nullopt;
    return out;
}

std::optional<std::filesystem::path> home_dir() { return known_folder(KnownFolder::Profile); }
std::optional<std::filesystem::path> data_home() { return known_folder(KnownFolder::RoamingAppData); }
std::optional<std::filesystem::path> config_home() { return known_folder(KnownFolder::RoamingAppData); }

std::optional<std::string> env_var(const std::string& name) {
    auto wname = win::wide(name);
    // With no buffer the call returns the size needed including the NUL.
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        // Set but empty, or not set at all.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    // This call returns the length without the NUL: "abc" needs 4 above and gives 3 here, so the
    // resize drops the NUL.
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win::utf8(value);
}

} // namespace pb::platform
