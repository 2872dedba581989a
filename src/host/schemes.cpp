#include "host/schemes.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/asset_scope.hpp"
#include "host/byte_ranges.hpp"

namespace pb::host {
namespace {

const AppConfig* g_config = nullptr;
constexpr std::string_view kBoundary = "pebblehorn-byteranges-5d1f3a";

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

void finish_empty(WebKitURISchemeRequest* req, int status, const char* reason, SoupMessageHeaders* headers) {
    finish(req, g_memory_input_stream_new(), 0, status, reason, "text/plain", headers);
}

void serve_app(WebKitURISchemeRequest* req, gpointer) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy", g_config->csp.c_str());
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    if (!is_app_uri(webkit_uri_scheme_request_get_uri(req))) return finish_empty(req, 404, "Not Found", headers);
    if (path.empty() || path == "/") path = "/index.html";
    auto it = g_config->files.find(path);
    if (it == g_config->files.end()) return finish_empty(req, 404, "Not Found", headers);
    const EmbeddedFile* f = it->second;
    GInputStream* body = g_memory_input_stream_new_from_data(f->data, static_cast<gssize>(f->size), nullptr);
    finish(req, body, static_cast<gint64>(f->size), 200, "OK", content_type_for(path), headers);
}

// Opens a resolved path without following a swapped-in link or blocking on a
// FIFO, and checks that it is still a regular file.
int open_regular(const std::filesystem::path& p, struct stat& st) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void read_into(int fd, const ByteRange& r, std::string& out) {
    size_t at = out.size(), n = r.last - r.first + 1;
    out.resize(at + n);
    size_t got = 0;
    while (got < n) {
        ssize_t k = pread(fd, out.data() + at + got, n - got, static_cast<off_t>(r.first + got));
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    out.resize(at + got);
}

GInputStream* string_stream(std::string&& s) {
    auto* heap = new std::string(std::move(s));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return in;
}

// One range: 206 with its Content-Range. Several: one multipart/byteranges body.
void send_ranges(WebKitURISchemeRequest* req, int fd, const std::vector<ByteRange>& ranges, uint64_t size,
                 std::string_view type, SoupMessageHeaders* headers) {
    std::string body;
    if (ranges.size() == 1) {
        read_into(fd, ranges.front(), body);
        soup_message_headers_replace(headers, "Content-Range", content_range(ranges.front(), size).c_str());
    } else {
        for (const auto& r : ranges) {
            body += part_head(kBoundary, type, r, size);
            read_into(fd, r, body);
            body += "\r\n";
        }
        body += closing_line(kBoundary);
    }
    ::close(fd);
    const std::string multipart = "multipart/byteranges; boundary=" + std::string(kBoundary);
    auto len = static_cast<gint64>(body.size());
    finish(req, string_stream(std::move(body)), len, 206, "Partial Content",
           ranges.size() == 1 ? type : std::string_view(multipart), headers);
}

void send_file(WebKitURISchemeRequest* req, const std::filesystem::path& path, SoupMessageHeaders* headers) {
    struct stat st{};
    int fd = open_regular(path, st);
    if (fd < 0) return finish_empty(req, 404, "Not Found", headers);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(req);
    const char* range_h = in ? soup_message_headers_get_one(in, "Range") : nullptr;
    auto ranges = parse_ranges(range_h ? range_h : "", size);
    if (!ranges) {
        ::close(fd);
        soup_message_headers_replace(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
        return finish_empty(req, 416, "Range Not Satisfiable", headers);
    }
    auto type = content_type_for(path);
    if (*ranges) return send_ranges(req, fd, **ranges, size, type, headers);
    GInputStream* body = g_unix_input_stream_new(fd, TRUE);
    finish(req, body, static_cast<gint64>(size), 200, "OK", type, headers);
}

void serve_asset(WebKitURISchemeRequest* req, gpointer) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
    auto path = resolve_asset_url(webkit_uri_scheme_request_get_uri(req));
    if (!path) return finish_empty(req, 404, "Not Found", headers);
    send_file(req, *path, headers);
}

} // namespace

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
