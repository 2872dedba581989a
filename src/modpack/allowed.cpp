// Which download addresses a modpack may name.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>

#include "modpack/modpack.hpp"

namespace pb::modpack {

namespace {

constexpr std::array<std::string_view, 4> ALLOWED_HOSTS = {
    "cdn.modrinth.com", "github.com", "raw.githubusercontent.com", "gitlab.com"};

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* out = nullptr;
    // curl allocates the returned part; it is copied and then freed with curl_free. A part curl
    // cannot give yields nothing.
    if (curl_url_get(u, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

} // namespace

bool is_allowed_download(std::string_view address) {
    // A NUL is refused before parsing, because the c_str handed to curl would end at it and parse
    // a shorter address.
    if (address.find('\0') != std::string_view::npos) return false;
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return false;
    std::string text(address);
    // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it does not handle, so the scheme test
    // below decides the answer.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    if (!scheme || *scheme != "https") return false;
    auto host = part(u.get(), CURLUPART_HOST);
    if (!host) return false;
    // The host is lowercased for ASCII letters before the exact comparison.
    for (auto& c : *host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto h : ALLOWED_HOSTS)
        if (*host == h) return true;
    return false;
}

std::vector<std::string> new_entry_hashes(const std::vector<ContentEntry>& entries) {
    std::vector<std::string> out;
    // Entries without a sha512 are skipped, and the rest keep entry order.
    for (const auto& e : entries)
        if (e.sha512) out.push_back(*e.sha512);
    return out;
}

} // namespace pb::modpack
