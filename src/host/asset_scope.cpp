/*
 * Maps asset addresses to local files. A process-wide list of allowed folders grows under a mutex.
 * Resolving strips the query and fragment, percent-decodes the rest into an absolute path, and
 * accepts it only when an allowed folder contains it and it names a regular file. content_type_for
 * picks the content type from the lower-cased extension.
 */
#include "host/asset_scope.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "core/fs.hpp"
#include "host/config.hpp"
#include "paths/paths.hpp"

namespace pb::host {
namespace {

std::mutex g_scope_m;
std::vector<std::filesystem::path> g_scope;

// Returns a copy, so resolving checks the filesystem without holding the lock.
std::vector<std::filesystem::path> scope_copy() {
    std::lock_guard g(g_scope_m);
    return g_scope;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view strip_query(std::string_view s) {
    auto cut = s.find_first_of("?#");
    return cut == std::string_view::npos ? s : s.substr(0, cut);
}

} // namespace

void allow_asset_dir(const std::filesystem::path& dir) {
    std::lock_guard g(g_scope_m);
    if (std::find(g_scope.begin(), g_scope.end(), dir) == g_scope.end()) g_scope.push_back(dir);
}

Result<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must exist before the end. A trailing %4 or a non-hex %G1 is an error, while
        // %2F decodes to a slash.
        int hi = i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return Error("bad percent escape");
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return Error("NUL in path");
        out += c;
        i += 2;
    }
    return out;
}

Result<std::filesystem::path> resolve_asset_url(std::string_view url) {
    std::string prefix = std::string(kAssetOrigin) + "/";
    if (url.substr(0, prefix.size()) != prefix) return Error("not an asset address");
    // The query is cut before decoding, so an escaped %3F stays a literal ? in the path.
    PB_ASSIGN(std::string decoded, percent_decode(strip_query(url.substr(prefix.size()))));
    std::filesystem::path p = fs::path_from_utf8(decoded);
    if (!p.is_absolute()) return Error("asset path is not absolute");
    // Roots are tried in the order they were allowed, and the first that ensure_inside accepts
    // decides. If that path is not a regular file after following links, no later root is tried.
    for (const auto& root : scope_copy()) {
        auto inside = ensure_inside(root, p);
        if (!inside) continue;
        if (fs::kind_of(*inside, fs::Follow::Yes) != fs::Kind::File) return Error("not a file");
        return *inside;
    }
    return Error("outside the asset scope");
}

std::string_view content_type_for(const std::filesystem::path& p) {
    std::string ext = fs::path_to_utf8(p.extension());
    // Only ASCII letters are lowered, so a.PNG maps to image/png. A path without an extension
    // gives the empty string and therefore application/octet-stream.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"},
        {".log", "text/plain; charset=utf-8"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".bmp", "image/bmp"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
    };
    for (const auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

} // namespace pb::host
