/*
 * Reads addresses with libcurl's URL parser and applies the backend address rule on top of it.
 * parse_url hands the text to the parser, then reads scheme, host and port back, lower-casing the
 * first two and stripping IPv6 brackets from the host. is_allowed_backend_url checks the literal
 * scheme prefix first and parses only addresses that pass it.
 */
#include "net/url.hpp"

#include <cctype>
#include <memory>

#include "net/curl_setup.hpp"

namespace pb::net {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which) {
    char* text = nullptr;
    // A missing part or a failed read gives "", so an address with no written port has an empty
    // port.
    if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return "";
    std::string s = text;
    curl_free(text);
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

Result<UrlParts> parse_url(std::string_view url) {
    detail::init();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Error("out of memory");
    std::string text(url);
    // c_str would end the text at the NUL, so such an address is refused before a shorter one
    // could be parsed in its place.
    if (text.find('\0') != std::string::npos) return Error("invalid URL: contains a NUL byte");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Error(std::string("invalid URL: ") + curl_url_strerror(rc));
    UrlParts p;
    p.scheme = lower(part(u.get(), CURLUPART_SCHEME));
    p.host = lower(part(u.get(), CURLUPART_HOST));
    p.port = part(u.get(), CURLUPART_PORT);
    // "[::1]" becomes "::1".
    if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
    return p;
}

} // namespace pb::net

namespace pb {

bool is_allowed_backend_url(std::string_view url) {
    const bool https = url.rfind("https://", 0) == 0;
    const bool http = url.rfind("http://", 0) == 0;
    if (!https && !http) return false;
    auto parts = net::parse_url(url);
    if (!parts || parts->host.empty()) return false;
    if (https) return true;
    // Plain HTTP only to this machine: the host the client will connect to.
    return parts->host == "localhost" || parts->host == "127.0.0.1";
}

} // namespace pb
