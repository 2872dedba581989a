/*
 * Checks a catalogue download address with libcurl's URL parser. The text is parsed into a CURLU
 * handle, and its scheme and host are read back and lower-cased. Only https on CDN_HOST passes.
 * The handle is then written out again with the lower-cased host, so the download uses the address
 * as curl parsed it, not the raw text.
 */
#include "modrinth/download_url.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "modrinth/api.hpp"

namespace pb::modrinth {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string take_part(CURLU* u, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

std::string ascii_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return s;
}

} // namespace

Result<std::string> cdn_download_url(std::string_view title, std::string_view url) {
    auto refuse = [&] { return Error(fmt::format("Unexpected download host for {}: {}", title, url)); };
    UrlHandle u(curl_url());
    // An embedded NUL would end the c_str() text given to curl early, so the checked address would
    // not be the whole input.
    if (!u || url.find('\0') != std::string_view::npos) return refuse();
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return refuse();
    std::string host = ascii_lower(take_part(u.get(), CURLUPART_HOST));
    if (ascii_lower(take_part(u.get(), CURLUPART_SCHEME)) != "https" || host != CDN_HOST) return refuse();
    if (curl_url_set(u.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return refuse();
    std::string parsed = take_part(u.get(), CURLUPART_URL);
    if (parsed.empty()) return refuse();
    return parsed;
}

} // namespace pb::modrinth
