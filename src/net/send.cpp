// One request with the shared client: method, headers, body or multipart form,
// bearer token; the answer's status, headers and body (capped).
#include <algorithm>
#include <cctype>

#include "core/text.hpp"
#include "net/curl_setup.hpp"
#include "net/net.hpp"

namespace pb::net {
namespace {

// Performs one request on a leased libcurl handle. perform sets up the handle and has on_header
// and on_body collect the status, headers and body into a Collected. It returns an Outcome holding
// any error and whether the final answer's body had begun. on_body stops the transfer once the
// body would pass MAX_TEXT_BODY, and perform reports that with its own message in place of
// libcurl's. After the transfer, perform clears the options that point at its local header list,
// MIME form and error buffer before those are freed, so the leased handle keeps no pointer to
// them. send collapses the outcome into a plain result.
struct Collected {
    // on_header needs the handle to read the response code while headers arrive.
    CURL* h = nullptr;
    Response resp;
    bool too_large = false;
    bool in_body = false; // the final answer's headers have all arrived
};

size_t on_body(char* p, size_t n, size_t m, void* ud) {
    auto* c = static_cast<Collected*>(ud);
    size_t len = n * m;
    // Returning anything but len makes libcurl abort with a write error; too_large lets perform
    // replace it with the size message. Example: with 64 MiB minus 10 bytes held, a 20-byte chunk
    // is refused.
    if (c->resp.body.size() + len > MAX_TEXT_BODY) {
        c->too_large = true;
        return 0;
    }
    c->resp.body.append(p, len);
    return len;
}

std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Only spaces and tabs are stripped in front; the end also loses CR and LF, which end header
// lines.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return std::string(s.substr(a, b - a));
}

// Keeps the headers of the last response only (redirects send several).
size_t on_header(char* p, size_t n, size_t m, void* ud) {
    auto* c = static_cast<Collected*>(ud);
    std::string_view line(p, n * m);
    // The blank line closes one response's headers. The body that follows belongs to the final
    // answer only if the code is at least 200 and is not a 3xx carrying a Location header.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(c->h, CURLINFO_RESPONSE_CODE, &code);
        bool followed = code >= 300 && code <= 399 && !c->resp.header("location").empty();
        c->in_body = code >= 200 && !followed;
    } else if (line.rfind("HTTP/", 0) == 0) {
        // Each status line starts a new response, so the headers of earlier ones (redirects,
        // interim answers) are discarded.
        c->resp.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Names are lower-cased here so Response::header can compare them directly; lines without
        // a colon are ignored.
        c->resp.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }
    return n * m;
}

struct Mime {
    curl_mime* mime = nullptr;
    ~Mime() { curl_mime_free(mime); }
};

void set_multipart(CURL* h, const Request& req, Mime& m) {
    m.mime = curl_mime_init(h);
    for (const auto& f : req.multipart) {
        curl_mimepart* part = curl_mime_addpart(m.mime);
        curl_mime_name(part, f.name.c_str());
        curl_mime_data(part, f.data.data(), f.data.size());
        if (!f.filename.empty()) curl_mime_filename(part, f.filename.c_str());
        if (!f.content_type.empty()) curl_mime_type(part, f.content_type.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, m.mime);
}

void set_method(CURL* h, const Request& req, Mime& m) {
    if (!req.multipart.empty()) {
        set_multipart(h, req, m);
    } else if (req.body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
        const std::string& b = req.body ? *req.body : std::string();
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, b.c_str());
    }
    // Post fields and a MIME form both switch libcurl to POST; CUSTOMREQUEST puts back the
    // intended verb, e.g. PUT or a GET with a body, while HEAD uses NOBODY so no body is awaited.
    if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (req.method != "GET" && req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    else if (req.method == "GET" && (req.body || !req.multipart.empty())) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
}

curl_slist* header_list(const Request& req) {
    curl_slist* list = nullptr;
    for (const auto& hd : req.headers) list = curl_slist_append(list, hd.c_str());
    // The bearer header is appended after the caller's own headers.
    if (req.bearer) list = curl_slist_append(list, ("Authorization: Bearer " + *req.bearer).c_str());
    return list;
}

} // namespace

std::string Response::header(std::string_view name) const {
    std::string n = lower(std::string(name));
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    // The first match wins, and a missing header returns an empty string that cannot be told apart
    // from an empty value.
    return "";
}

namespace detail {

Outcome perform(const Request& req) {
    Lease lease;
    CURL* h = lease.get();
    Collected c;
    c.h = h;
    Mime mime;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = header_list(req);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (req.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
    if (req.allow_plain_http) curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set_method(h, req, mime);
    FloorWatch floor(h);
    CURLcode rc = curl_easy_perform(h);
    // The status is read even on failure; it stays 0 when no answer came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &c.resp.status);
    // These options point at locals freed below.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    Outcome out{std::move(c.resp), std::nullopt, c.in_body};
    // The size error takes precedence over libcurl's code, which would only report the aborted
    // write.
    if (c.too_large) out.error = Error("response body of " + req.url + " is larger than 64 MiB");
    else if (rc != CURLE_OK) out.error = Error(floor.error(rc, errbuf));
    return out;
}

} // namespace detail

Result<Response> send(const Request& req) {
    auto o = detail::perform(req);
    if (o.error) return std::move(*o.error);
    return std::move(o.resp);
}

} // namespace pb::net
