#pragma once
// settings.json in the data root: fifteen keys, read at every use, never cached.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/json.hpp"

namespace pb {

struct Settings {
    std::string accent = "#e8a33d";
    std::string theme = "dark";
    std::optional<std::string> background;
    uint32_t backgroundDim = 55;
    uint32_t defaultMemoryMb = 4096;
    std::string defaultJvmArgs;
    std::string microsoftClientId;
    std::string backendUrl;
    uint32_t concurrentDownloads = 16;
    std::string onLaunch = "minimize";
    bool showSnapshots = false;
    std::optional<std::string> lastInstance;
    bool reduceMotion = false;
    bool preferDedicatedGpu = true;
    std::string updateUrl;
};

// settings.json: every key may be absent (it keeps its default); written in this order.
template <class V, json::Form<Settings> R>
void fields(V& v, R& r) {
    v.record("struct Settings");
    v.def("accent", r.accent);
    v.def("theme", r.theme);
    v.opt("background", r.background);
    v.def("backgroundDim", r.backgroundDim);
    v.def("defaultMemoryMb", r.defaultMemoryMb);
    v.def("defaultJvmArgs", r.defaultJvmArgs);
    v.def("microsoftClientId", r.microsoftClientId);
    v.def("backendUrl", r.backendUrl);
    v.def("concurrentDownloads", r.concurrentDownloads);
    v.def("onLaunch", r.onLaunch);
    v.def("showSnapshots", r.showSnapshots);
    v.opt("lastInstance", r.lastInstance);
    v.def("reduceMotion", r.reduceMotion);
    v.def("preferDedicatedGpu", r.preferDedicatedGpu);
    v.def("updateUrl", r.updateUrl);
}

namespace settings {

std::filesystem::path path();
// Never fails: a missing or unreadable file gives the defaults.
Settings load();
// Normalises a copy, updates the download parallelism, writes atomically.
// A present file that cannot be parsed is kept aside before it is replaced.
Status save(const Settings& s);
// One load-change-save under the file's lock; answers the settings as stored.
Result<Settings> update(const std::function<void(Settings&)>& change);

// The maker's backend when the player has not chosen another one.
inline constexpr std::string_view kDefaultBackendUrl = "https://api.pebblehorn.app";

// JSON forms (declared key order) and the reading rules shared by the file and
// the save_settings argument.
Json to_json(const Settings& s);
Result<Settings> from_json(const Json& v);
Settings normalised(Settings s);

} // namespace settings

// The maker's backend base: backendUrl trimmed without trailing "/", or the
// built-in default server when empty. Checks no scheme.
std::string backend_base_url(const std::string& backend_url);
// Whether an address may be used as the backend: it parses as an https
// address, or as http with the host exactly "localhost" or "127.0.0.1".
bool backend_url_allowed(std::string_view url);

} // namespace pb
