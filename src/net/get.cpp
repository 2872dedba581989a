// GET helpers with their fixed texts, status texts and form encoding.
#include <fmt/format.h>

#include <cctype>
#include <map>

#include "net/curl_setup.hpp"
#include "net/net.hpp"

namespace pb::net {
namespace {

// Builds the GET helpers on detail::perform. get wraps a failure to send with "GET {url}" and
// returns the rest, and each public helper then judges the status, whether the body was read, and
// the parse, in that order. A non-2xx answer becomes a "failed" error; the JSON variants add a
// body excerpt of up to 300 characters unless that excerpt only repeats the reason phrase. One
// reason table backs both status_text and that repeat check. excerpt and utf8_len cut bodies on
// character boundaries, and form_encode percent-encodes form values.
const std::map<long, const char*>& reasons() {
    static const std::map<long, const char*> m = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"}};
    return m;
}

// Only 2xx counts, so a 1xx or 3xx answer reaching this check is reported as a failure.
bool success(long status) { return status >= 200 && status <= 299; }

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t utf8_len(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // Lead byte classes: below 0x80 is one byte, 110xxxxx starts two, 1110xxxx three, 11110xxx
    // four; a continuation byte or 0xF8 and above gives 0. Example: 0xC3 >> 5 is 6, so 2.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    // A sequence that would run past the end is invalid, so a character cut off by the end of the
    // text is never read beyond it.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
    return n;
}

// A failure to send is "GET {url}" over the client's error; a failure while
// the body is read is left to the caller.
Result<detail::Outcome> get(const std::string& url) {
    Request req;
    req.url = url;
    auto o = detail::perform(req);
    // An error met while the body was read (in_body set) stays inside the outcome, so callers can
    // report the status first.
    if (o.error && !o.in_body) return std::move(*o.error).context("GET " + url);
    return o;
}

std::string trimmed_lower(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // A text of only whitespace yields an empty string.
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    std::string out(s.substr(b, e - b + 1));
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A body that only repeats the status ("Not Found", "404 Not Found") adds
// nothing to the message: it would read "404 Not Found Not Found".
bool repeats_status(std::string_view body, long code) {
    // Unknown codes never match, so their body is always kept.
    auto it = reasons().find(code);
    if (it == reasons().end()) return false;
    auto said = trimmed_lower(body);
    // Matches both the bare phrase and the "code phrase" form, ignoring case and edge whitespace.
    // Example: for 404, " Not Found\n" and "404 NOT FOUND" both match.
    return said == trimmed_lower(it->second) || said == trimmed_lower(status_text(code));
}

template <class J>
Result<J> get_decoded(const std::string& url, Result<J> (*parse)(std::string_view)) {
    PB_ASSIGN(auto o, get(url));
    // The status is judged before any body error, so a 404 whose body broke off still reads as a
    // 404.
    if (!success(o.resp.status)) {
        std::string body = o.error ? std::string() : excerpt(o.resp.body, 300); // unreadable counts as empty
        if (repeats_status(body, o.resp.status)) body.clear();
        return Error(fmt::format("GET {} failed: {} {}", url, status_text(o.resp.status), body));
    }
    // Only a 2xx answer whose body failed to read gets here; its error is given the decoding
    // context, not the GET one.
    if (o.error) return std::move(*o.error).context("decoding " + url);
    auto v = parse(o.resp.body);
    if (!v) return std::move(v).error().context("decoding " + url);
    return v;
}

} // namespace

std::string status_text(long code) {
    auto it = reasons().find(code);
    // Uses the same table as repeats_status; a code missing from it gets a placeholder phrase.
    return fmt::format("{} {}", code, it == reasons().end() ? "<unknown status code>" : it->second);
}

std::string excerpt(std::string_view text, size_t max_chars) {
    std::string out;
    size_t i = 0;
    // chars counts characters, not bytes, and each invalid byte costs one character. Example: "é"
    // (C3 A9) with max_chars 1 yields both bytes.
    for (size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
        size_t n = utf8_len(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD"; // an invalid byte reads as U+FFFD
            i += 1;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

Result<std::string> get_text(const std::string& url) {
    PB_ASSIGN(auto o, get(url));
    // Unlike the JSON helpers, no body excerpt is added to this failure.
    if (!success(o.resp.status)) return Error(fmt::format("GET {} failed: {}", url, status_text(o.resp.status)));
    if (o.error) return std::move(*o.error); // the body could not be read
    return std::move(o.resp.body);
}

Result<Json> get_json(const std::string& url) { return get_decoded<Json>(url, json::parse_strict); }
Result<Value> get_json_value(const std::string& url) { return get_decoded<Value>(url, json::parse_strict_value); }

std::string form_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Letters, digits and * - . _ pass through, and a space becomes '+'. Every other byte,
        // each byte of a multi-byte UTF-8 character included, becomes %XX in upper-case hex.
        // Example: '/' (0x2F) becomes %2F.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace pb::net
