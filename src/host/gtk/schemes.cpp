/*
 * Serves the app and asset URI schemes of the web context. Each request is answered by
 * answer_app_request or answer_asset_request, and finish turns the SchemeResponse into a WebKit
 * response with its headers, status, content type and a body stream. register_schemes keeps a
 * pointer to the config for serve_app, so the config must outlive the context; it also marks the
 * app scheme secure and the asset scheme as allowing CORS.
 */
#include "host/gtk/schemes.hpp"

#include <gio/gunixinputstream.h>
#include <string>

#include "host/scheme_response.hpp"

namespace pb::host {
namespace {

// Set by register_schemes and read by serve_app on each app request.
const AppConfig* g_config = nullptr;

GInputStream* string_stream(std::string&& s) {
    // The string moves to the heap so its bytes live as long as the GBytes; the free function
    // deletes it when the last reference goes.
    auto* heap = new std::string(std::move(s));
    GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return in;
}

GInputStream* body_stream(SchemeResponse& r) {
    // With TRUE the stream closes the file descriptor it is handed when it is done.
    if (r.file) return g_unix_input_stream_new(fs::to_crt_fd(std::move(*r.file)), TRUE);
    if (!r.embedded.empty())
        return g_memory_input_stream_new_from_data(r.embedded.data(), static_cast<gssize>(r.embedded.size()), nullptr);
    return string_stream(std::move(r.bytes));
}

void finish(WebKitURISchemeRequest* req, SchemeResponse r) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_replace(headers, k.c_str(), v.c_str());
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    // The size is read before body_stream, which may move the bytes out of the response.
    const auto size = static_cast<gint64>(r.size);
    GInputStream* body = body_stream(r);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(body, size);
    webkit_uri_scheme_response_set_status(resp, r.status, r.reason.c_str());
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(body);
}

void serve_app(WebKitURISchemeRequest* req, gpointer) {
    finish(req, answer_app_request(*g_config, webkit_uri_scheme_request_get_uri(req)));
}

void serve_asset(WebKitURISchemeRequest* req, gpointer) {
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(req);
    const char* range = in ? soup_message_headers_get_one(in, "Range") : nullptr;
    // A request with no Range header passes an empty string.
    finish(req, answer_asset_request(webkit_uri_scheme_request_get_uri(req), range ? range : ""));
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
