/*
 * Reads and writes settings.json under the data root and checks backend addresses. load reads only
 * a regular file, parses it strictly and falls back to the defaults on any failure. save and
 * update take the file's lock, then save_unlocked normalises the record, passes the download limit
 * to the network layer, moves aside a present file that would not load, and writes atomically.
 * update holds the lock across load, change and write, so another locked save cannot land in
 * between.
 */
#include "settings/settings.hpp"

#include <algorithm>

#include <curl/curl.h>

#include "core/fields.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"

namespace pb {
namespace settings {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool valid_accent(const std::string& a) {
    // Exactly '#' and six hex digits of either case: "#E8A33D" passes, "#e8a33" and "e8a33d0" do
    // not.
    if (a.size() != 7 || a[0] != '#') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!is_hex(a[i])) return false;
    return true;
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The stored text. Only a regular file is opened: a FIFO or device in its
// place would block the reader (the window) for ever.
Result<std::string> read_stored(const std::filesystem::path& p) {
    if (fs::kind_of(p, fs::Follow::Yes) != fs::Kind::File) return Error("not a regular file");
    return fs::read_file(p);
}

// True when the stored file is present but would load as the defaults only
// because it cannot be read or parsed.
bool unreadable_file_present(const std::filesystem::path& p) {
    if (!fs::exists(p, fs::Follow::No)) return false;
    auto text = read_stored(p);
    // A file that exists but cannot be read counts as unreadable, so it is kept aside rather than
    // overwritten.
    if (!text) return true;
    auto parsed = json::parse_strict(*text);
    return !parsed || !from_json(*parsed);
}

Status save_unlocked(const Settings& given) {
    Settings s = normalised(given);
    // Set before the write, so the limit changes even when the write then fails.
    net::set_download_limit(s.concurrentDownloads);
    auto p = path();
    if (unreadable_file_present(p)) fs::keep_aside(p);
    return fs::write_atomic(p, json::pretty(to_json(s)), ".json.tmp");
}

} // namespace

std::filesystem::path path() { return data_root() / "settings.json"; }

Json to_json(const Settings& s) { return json::record_to_json(s); }

Result<Settings> from_json(const Json& v) { return json::read_record<Settings>(v); }

Settings normalised(Settings s) {
    if (!valid_accent(s.accent)) s.accent = "#e8a33d";
    // Any value but exactly "light" becomes "dark": "Light" gives "dark".
    if (s.theme != "light") s.theme = "dark";
    s.backgroundDim = std::min<uint32_t>(s.backgroundDim, 95);
    // For example 256 becomes 512 and 100000 becomes 65536. concurrentDownloads 0 becomes 1 below,
    // and backgroundDim 120 becomes 95.
    s.defaultMemoryMb = std::clamp<uint32_t>(s.defaultMemoryMb, 512, 65536);
    s.concurrentDownloads = std::clamp<uint32_t>(s.concurrentDownloads, 1, 64);
    if (s.onLaunch != "keep" && s.onLaunch != "minimize" && s.onLaunch != "close") s.onLaunch = "minimize";
    s.backendUrl = without_trailing_slashes(trim(s.backendUrl));
    s.microsoftClientId = trim(s.microsoftClientId);
    return s;
}

Settings load() {
    auto text = read_stored(path());
    if (!text) return Settings{};
    auto parsed = json::parse_strict(*text);
    if (!parsed) return Settings{};
    auto s = from_json(*parsed);
    return s ? std::move(*s) : Settings{};
}

Status save(const Settings& s) {
    auto lock = fs::lock_file(path());
    return save_unlocked(s);
}

Result<Settings> update(const std::function<void(Settings&)>& change) {
    auto lock = fs::lock_file(path());
    Settings s = load();
    change(s);
    PB_TRY(save_unlocked(s));
    // The reply is a fresh load, so it shows the normalised values as written.
    return load();
}

} // namespace settings

std::string backend_base_url(const std::string& backend_url) {
    auto t = trim(backend_url);
    // Blank or whitespace-only input selects the built-in default.
    if (t.empty()) return std::string(settings::kDefaultBackendUrl);
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

bool backend_url_allowed(std::string_view url) {
    CURLU* u = curl_url();
    if (!u) return false;
    std::string text(url);
    bool ok = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string_view s(scheme), h(host);
        ok = s == "https" || (s == "http" && (h == "localhost" || h == "127.0.0.1"));
    }
    // Runs on every path. scheme and host stay null when an earlier step fails, and curl_free
    // accepts null.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return ok;
}

} // namespace pb
