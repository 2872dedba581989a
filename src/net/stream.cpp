// A GET whose body is handed to the caller chunk by chunk (self-update
// packages): no size cap, the caller's overall time limit.
#include <cctype>
#include <charconv>

#include "net/curl_setup.hpp"
#include "net/net.hpp"

namespace pb::net {
namespace {

struct State {
    CURL* h = nullptr;
    const StreamRequest* req = nullptr;
    long status = 0;
    std::optional<uint64_t> length;
    uint64_t received = 0;
    bool final_headers = false;
    std::optional<Error> failure;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::optional<uint64_t> decimal(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

bool is_content_length(std::string_view line) {
    static constexpr std::string_view name = "content-length:";
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

// Keeps the status and Content-Length of the last answer (redirects send several).
size_t on_header(char* p, size_t n, size_t m, void* ud) {
    auto* s = static_cast<State*>(ud);
    std::string_view line(p, n * m);
    if (line.rfind("HTTP/", 0) == 0) {
        s->length.reset();
        s->final_headers = false;
    } else if (line == "\r\n" || line == "\n") {
        curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &s->status);
        s->final_headers = true;
    } else if (is_content_length(line)) {
        s->length = decimal(line.substr(15));
    }
    return n * m;
}

size_t on_body(char* p, size_t n, size_t m, void* ud) {
    auto* s = static_cast<State*>(ud);
    size_t len = n * m;
    if (!is_success(s->status)) return len; // an error page is dropped
    s->received += len;
    if (s->req->on_chunk) {
        if (auto st = s->req->on_chunk(std::string_view(p, len), s->received, s->length); !st) {
            s->failure = std::move(st).error();
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return len;
}

} // namespace

StreamOutcome stream(const StreamRequest& req) {
    detail::Lease lease;
    CURL* h = lease.get();
    State s;
    s.h = h;
    s.req = &req;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const auto& hd : req.headers) headers = curl_slist_append(headers, hd.c_str());
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr); // Content-Length counts the bytes written
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
    if (req.allow_plain_http) curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    detail::FloorWatch floor(h);
    CURLcode rc = curl_easy_perform(h);
    if (!s.final_headers) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &s.status);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    StreamOutcome out;
    out.status = s.status;
    if (s.failure) out.error = std::move(s.failure);
    else if (rc != CURLE_OK) out.error = Error(floor.error(rc, errbuf));
    return out;
}

} // namespace pb::net
