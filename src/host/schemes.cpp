/*
 * Serves two custom URI schemes on a WebKit web context. One answers from a table of embedded
 * files under the configured content security policy; the other streams local files that the asset
 * scope resolves from the request URI, and it honours HTTP Range requests. Each handler builds its
 * header set, chooses a status and ends in finish, which attaches the body, type and headers and
 * drops its own references. register_schemes must run before the first request, because serve_app
 * reads the config pointer it stores.
 */
#include "host/schemes.hpp"

#include <gio/gunixinputstream.h>
#include <string>

#include "core/fs.hpp"
#include "host/asset_scope.hpp"
#include "host/byte_ranges.hpp"

namespace pb::host {
namespace {

// Set by register_schemes and read by serve_app on every request, so the config must stay alive
// while the context can still send requests.
const AppConfig* g_config = nullptr;
// The separator between parts of a multi-range answer; the same value goes into the part heads,
// the closing line and the Content-Type, so all three stay in step.
constexpr std::string_view kBoundary = "pebblehorn-byteranges-5d1f3a";

// Takes over the caller's reference to body and releases it after the request is finished, so a
// caller must not touch body afterwards. Every answer passes through here, so each one carries
// nosniff and a Content-Type header equal to the response's own type.
void finish(WebKitURISchemeRequest* req, GInputStream* body, gint64 len, int status, const char* reason,
            std::string_view type, SoupMessageHeaders* headers) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(body, len);
    webkit_uri_scheme_response_set_status(resp, status, reason);
    const std::string content_type(type);
    webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(resp, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(body);
}

// Every error answer uses this: a zero-length text/plain body. The headers set before the failure,
// such as the CSP or Content-Range, are still sent.
void finish_empty(WebKitURISchemeRequest* req, int status, const char* reason, SoupMessageHeaders* headers) {
    finish(req, g_memory_input_stream_new(), 0, status, reason, "text/plain", headers);
}

// The CSP header is set before any check, so 404 answers carry it too. A request with no path
// counts as "/". A URI that is_app_uri rejects is answered 404 before any lookup. Both "" and "/"
// map to "/index.html", and any other path must match a table key exactly.
void serve_app(WebKitURISchemeRequest* req, gpointer) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy", g_config->csp.c_str());
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    if (!is_app_uri(webkit_uri_scheme_request_get_uri(req))) return finish_empty(req, 404, "Not Found", headers);
    if (path.empty() || path == "/") path = "/index.html";
    auto it = g_config->files.find(path);
    if (it == g_config->files.end()) return finish_empty(req, 404, "Not Found", headers);
    const EmbeddedFile* f = it->second;
    // With a null free function the stream reads f->data in place and never frees it, so the
    // table's bytes must outlive the response.
    GInputStream* body = g_memory_input_stream_new_from_data(f->data, static_cast<gssize>(f->size), nullptr);
    finish(req, body, static_cast<gint64>(f->size), 200, "OK", content_type_for(path), headers);
}

// Appends the inclusive range to out. For first 10 and last 19, n is 10. It loops because read_at
// may return fewer bytes than asked, and it stops on an error or a zero-byte read. It then trims
// out to what was read, so a file that shrank gives a short part instead of unset bytes.
void read_into(const fs::Fd& fd, const ByteRange& r, std::string& out) {
    size_t at = out.size(), n = r.last - r.first + 1;
    out.resize(at + n);
    size_t got = 0;
    while (got < n) {
        auto k = fs::read_at(fd, r.first + got, out.data() + at + got, n - got);
        if (!k || *k == 0) break;
        got += *k;
    }
    out.resize(at + got);
}

// The string moves to the heap and the GBytes owns it. Its free function deletes the string when
// the last reference drops, and the bytes themselves are never copied.
GInputStream* string_stream(std::string&& s) {
    auto* heap = new std::string(std::move(s));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    // The memory stream holds its own reference, so after this unref the stream is the only owner.
    g_bytes_unref(bytes);
    return in;
}

// One range: 206 with its Content-Range. Several: one multipart/byteranges body.
void send_ranges(WebKitURISchemeRequest* req, fs::Fd fd, const std::vector<ByteRange>& ranges, uint64_t size,
                 std::string_view type, SoupMessageHeaders* headers) {
    std::string body;
    // For a single range the body is just the bytes, and the range is described by the
    // Content-Range header.
    if (ranges.size() == 1) {
        read_into(fd, ranges.front(), body);
        soup_message_headers_replace(headers, "Content-Range", content_range(ranges.front(), size).c_str());
    } else {
        // Each part is a head, its bytes and a CRLF, and the closing line comes after the last
        // part.
        for (const auto& r : ranges) {
            body += part_head(kBoundary, type, r, size);
            read_into(fd, r, body);
            body += "\r\n";
        }
        body += closing_line(kBoundary);
    }
    // The whole body is already in memory, so the file is closed before the answer goes out.
    fd.reset();
    const std::string multipart = "multipart/byteranges; boundary=" + std::string(kBoundary);
    auto len = static_cast<gint64>(body.size());
    // One range keeps the file's own type; several use the multipart type. For a 1000-byte file
    // asked for 0-99 and 200-299, the body has two parts under the multipart type.
    finish(req, string_stream(std::move(body)), len, 206, "Partial Content",
           ranges.size() == 1 ? type : std::string_view(multipart), headers);
}

// The file is opened without following a link swapped in since the path was
// resolved, and without blocking on a FIFO; only a regular file is served.
void send_file(WebKitURISchemeRequest* req, const std::filesystem::path& path, SoupMessageHeaders* headers) {
    fs::Info info;
    auto fd = fs::open_regular(path, fs::Follow::No, &info);
    if (!fd) return finish_empty(req, 404, "Not Found", headers);
    const uint64_t size = info.size;
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(req);
    const char* range_h = in ? soup_message_headers_get_one(in, "Range") : nullptr;
    auto ranges = parse_ranges(range_h ? range_h : "", size);
    if (!ranges) {
        soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
        return finish_empty(req, 416, "Range Not Satisfiable", headers);
    }
    auto type = content_type_for(path);
    if (*ranges) return send_ranges(req, std::move(*fd), **ranges, size, type, headers);
    // The stream owns the descriptor and closes it (TRUE). The length sent is the size taken when
    // the file was opened.
    GInputStream* body = g_unix_input_stream_new(fs::to_crt_fd(std::move(*fd)), TRUE);
    finish(req, body, static_cast<gint64>(size), 200, "OK", type, headers);
}

void serve_asset(WebKitURISchemeRequest* req, gpointer) {
    // Only the app origin may read these answers across origins. The sandbox CSP means a file
    // opened as a page loads nothing and runs sandboxed.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
    auto path = resolve_asset_url(webkit_uri_scheme_request_get_uri(req));
    if (!path) return finish_empty(req, 404, "Not Found", headers);
    send_file(req, *path, headers);
}

} // namespace

// The config pointer is stored before the handlers are registered. The app scheme is marked
// secure; the asset scheme is CORS-enabled so the Allow-Origin header that serve_asset sets takes
// effect.
void register_schemes(WebKitWebContext* ctx, const AppConfig& config) {
    g_config = &config;
    const std::string app(kAppScheme), asset(kAssetScheme);
    webkit_web_context_register_uri_scheme(ctx, app.c_str(), serve_app, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(ctx, asset.c_str(), serve_asset, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, app.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, asset.c_str());
}

} // namespace pb::host
