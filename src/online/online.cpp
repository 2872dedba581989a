/*
 * Fetches the news document and talks to the backend. Backend addresses are built from the saved
 * backend setting plus a path, checked against is_allowed_backend_url, then sent through
 * backend_request with a per-call time limit. Support reports go to and from JSON through one
 * table of member pointers, so parsing and sending use the same keys. Bodies are parsed strictly
 * and handed on as compact JSON text.
 */
#include "online/online.hpp"

#include "net/net.hpp"
#include "net/url.hpp"
#include "settings/settings.hpp"

namespace pb::online {
namespace {

constexpr long kAnnouncementsTimeoutMs = 8000;
constexpr long kSupportTimeoutMs = 10000;

std::string backend_address(const char* path) {
    return backend_base_url(settings::load().backendUrl) + path;
}

// One request of the backend's own client: any scheme the address rule
// admitted, the product's user agent, a short whole-request limit.
Result<net::Response> backend_request(net::Request req, long timeout_ms) {
    req.timeout_ms = timeout_ms;
    // Plain HTTP is turned on here because every caller first passes is_allowed_backend_url, which
    // lets plain http through only to localhost or 127.0.0.1.
    req.allow_plain_http = true;
    return net::send(req);
}

// The SupportReport keys, in the order they are sent.
using Field = std::string SupportReport::*;
// Adding a row here adds the key to both support_report_from_json and to_json.
constexpr std::pair<const char*, Field> kFields[] = {
    {"category", &SupportReport::category}, {"title", &SupportReport::title},
    {"message", &SupportReport::message},   {"contact", &SupportReport::contact},
    {"username", &SupportReport::username}, {"launcherVersion", &SupportReport::launcherVersion},
    {"os", &SupportReport::os},             {"instance", &SupportReport::instance},
};

// Null when body is not an object, lacks the key or holds a non-string there; otherwise the
// pointer points into body and is valid only while body lives.
const std::string* string_member(const Value& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

} // namespace

Result<std::string> minecraft_news() {
    PB_ASSIGN(auto doc, net::get_json_value(kNewsUrl));
    return json::compact(doc);
}

Result<std::string> announcements() {
    std::string url = backend_address("/v1/announcements");
    if (!is_allowed_backend_url(url)) return Error("Backend URL must use HTTPS (or localhost during development)");
    net::Request req;
    req.url = url;
    PB_ASSIGN(auto resp, backend_request(std::move(req), kAnnouncementsTimeoutMs));
    // The status is not looked at: a JSON error page is handed on as it is.
    auto doc = json::parse_strict_value(resp.body);
    if (!doc) return Error("error decoding response body: " + doc.error().to_string());
    return json::compact(*doc);
}

Result<SupportReport> support_report_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct SupportReport"));
    SupportReport r;
    for (const auto& [key, field] : kFields) {
        // Every key is required as a string; the first missing or mistyped one fails the whole
        // report.
        PB_ASSIGN(r.*field, json::req_string(v, key));
    }
    return r;
}

Json to_json(const SupportReport& r) {
    Json j = Json::object();
    for (const auto& [key, field] : kFields) j[key] = r.*field;
    return j;
}

Result<std::string> send_support(const SupportReport& report) {
    std::string url = backend_address("/v1/support");
    if (!is_allowed_backend_url(url)) return Error("Backend URL must use HTTPS");
    net::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {"Content-Type: application/json"};
    req.body = json::compact(to_json(report));
    auto resp = backend_request(std::move(req), kSupportTimeoutMs);
    if (!resp) return Error("Could not reach Pebblehorn server: " + resp.error().to_string());
    auto parsed = json::parse_strict_value(resp->body);
    // A body that is not JSON becomes null, so the status checks below still run and fall back to
    // their own texts.
    Value body = parsed ? std::move(*parsed) : Value(nullptr); // no JSON counts as null
    if (resp->status < 200 || resp->status > 299) {
        // On a non-2xx status the backend's "error" string is the message when it sent one.
        if (const auto* e = string_member(body, "error")) return Error(*e);
        return Error("Could not send report");
    }
    // A 2xx answer without a string "id" still counts as sent.
    if (const auto* id = string_member(body, "id")) return *id;
    return std::string("SENT");
}

} // namespace pb::online
