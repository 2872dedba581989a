/*
 * On Windows the dedicated-GPU preference goes into the current user's registry instead of the
 * environment, so dedicated_gpu_env is empty here. set_registry_string creates the key when
 * missing and writes one REG_SZ value. prefer_dedicated_gpu writes that value for `java`, and for
 * javaw.exe beside it when that exists.
 */
#include "platform/gpu.hpp"

#include <windows.h>

#include "core/fs.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {

std::vector<std::pair<std::string, std::string>> dedicated_gpu_env(const std::filesystem::path&) { return {}; }

Status set_registry_string(const std::string& key, const std::string& name, const std::string& text) {
    HKEY k = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, win::wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return win::error(static_cast<DWORD>(rc)).context("opening the registry key " + key);
    auto value = win::wide(text);
    rc = ::RegSetValueExW(k, win::wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return win::error(static_cast<DWORD>(rc)).context("writing the registry value " + name);
    return {};
}

Result<std::vector<std::pair<std::string, std::string>>> prefer_dedicated_gpu(const std::filesystem::path& java) {
    constexpr const char* kKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
    PB_TRY(set_registry_string(kKey, win::utf8(java.native()), "GpuPreference=2;"));
    // The windowless Java beside it gets the same preference.
    const auto javaw = java.parent_path() / L"javaw.exe";
    // Only a regular file, after following links, counts; otherwise the second value is skipped.
    if (fs::kind_of(javaw, fs::Follow::Yes) == fs::Kind::File)
        PB_TRY(set_registry_string(kKey, win::utf8(javaw.native()), "GpuPreference=2;"));
    // An empty environment, since nothing is added to the game's process on Windows.
    return std::vector<std::pair<std::string, std::string>>{};
}

} // namespace pb::platform
