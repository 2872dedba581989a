/*
 * Shared HTTP helpers for the account steps: one replaceable transport behind a mutex, builders
 * for form and JSON posts, and readers that turn replies into JSON or strings. request copies the
 * transport under the lock and calls it outside the lock, using net::send when the slot is empty,
 * so a set_transport call affects only later requests.
 */
#include "accounts/http.hpp"

#include <mutex>

namespace pb::accounts {

namespace {
std::mutex g_transport_m;
Transport& transport_slot() {
    static Transport t;
    return t;
}

// Parser messages can quote what they last read; cut that part off.
std::string redact_parse_error(std::string msg) {
    // Keeps only the text before "; last read", so reply bodies are not quoted in error messages.
    auto cut = msg.find("; last read");
    if (cut != std::string::npos) msg.resize(cut);
    return msg;
}
} // namespace

void set_transport(Transport transport) {
    std::lock_guard g(g_transport_m);
    transport_slot() = std::move(transport);
}

Result<net::Response> request(const net::Request& req) {
    Transport t;
    {
        std::lock_guard g(g_transport_m);
        t = transport_slot();
    }
    auto r = t ? t(req) : net::send(req);
    // Only transport failures gain the "METHOD url" context; HTTP error statuses still come back
    // as a Response for the caller to check.
    if (!r) return std::move(r).error().context(req.method + " " + req.url);
    return r;
}

// Keeps the fields in their given order, form-encodes each key and value, and joins the pairs with
// '&'; an empty list gives an empty body.
std::string form_body(const FormFields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += net::form_encode(k) + "=" + net::form_encode(v);
    }
    return out;
}

net::Request form_post(std::string url, const FormFields& fields) {
    net::Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    r.body = form_body(fields);
    return r;
}

net::Request json_post(std::string url, const Value& body) {
    net::Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.push_back("Content-Type: application/json");
    r.body = json::compact(body);
    return r;
}

net::Request accept_json(net::Request req) {
    req.headers.push_back("Accept: application/json");
    return req;
}

Error status_error(const net::Request& req, long status) {
    return Error(req.method + " " + req.url + " failed: " + net::status_text(status));
}

Result<Json> decode_json(const net::Request& req, const net::Response& resp) {
    auto v = json::parse_strict(resp.body);
    if (!v) return Error(redact_parse_error(v.error().to_string())).context("decoding " + req.url);
    return std::move(*v);
}

std::string force_https(std::string url) {
    const std::string from = "http://", to = "https://";
    for (size_t pos = url.find(from); pos != std::string::npos; pos = url.find(from, pos + to.size()))
        url.replace(pos, from.size(), to);
    return url;
}

// A malformed pointer, a missing path or a non-string value all give nullopt; the exception is
// swallowed.
std::optional<std::string> text_at(const Json& v, const std::string& pointer) {
    try {
        const Json& t = v.at(Json::json_pointer(pointer));
        if (t.is_string()) return t.get<std::string>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace pb::accounts
