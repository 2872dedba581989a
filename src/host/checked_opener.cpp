/*
 * Checks what the page asks to open before the system opener sees it. Web links must pass
 * parse_web_url's character, scheme and authority tests, folders must be folders, and revealed
 * items must exist. When a check fails, each CheckedOpener method returns an Error without calling
 * system_; otherwise it forwards the request.
 */
#include "host/checked_opener.hpp"

#include <cctype>

#include "core/fs.hpp"

namespace pb::host {
namespace {

bool host_char(unsigned char c) {
    return std::isalnum(c) || c >= 0x80 || std::string_view("-._~%!$&'()*+,;=").find(static_cast<char>(c)) !=
                                               std::string_view::npos;
}

bool valid_authority(std::string_view a) {
    // Only the text after the last '@' is checked, so user information may hold any character the
    // first pass allowed.
    if (auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1); // user information
    std::string_view host = a, port;
    if (!a.empty() && a.front() == '[') {
        auto close = a.find(']');
        // close == 1 is the empty pair "[]".
        if (close == std::string_view::npos || close == 1) return false;
        host = a.substr(1, close - 1);
        for (unsigned char c : host)
            if (!std::isxdigit(c) && c != ':' && c != '.') return false;
        std::string_view rest = a.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // The last colon splits off the port: "example.org:8080" gives host "example.org" and port
        // "8080". An empty port after a colon passes the digit loop.
        auto colon = a.rfind(':');
        if (colon != std::string_view::npos) {
            host = a.substr(0, colon);
            port = a.substr(colon + 1);
        }
        if (host.empty()) return false;
        for (unsigned char c : host)
            if (!host_char(c)) return false;
    }
    for (unsigned char c : port)
        if (!std::isdigit(c)) return false;
    return true;
}

} // namespace

std::optional<std::string> parse_web_url(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, colon));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    if (!valid_authority(rest.substr(0, rest.find_first_of("/?#")))) return std::nullopt;
    return std::string(url);
}

Status CheckedOpener::open_folder(const std::filesystem::path& folder) {
    if (fs::kind_of(folder, fs::Follow::Yes) != fs::Kind::Dir) return Error("not a folder: " + fs::path_to_utf8(folder));
    return system_.open_folder(folder);
}

Status CheckedOpener::reveal_file(const std::filesystem::path& file) {
    if (!fs::exists(file)) return Error("not found: " + fs::path_to_utf8(file));
    return system_.reveal_file(file);
}

Status CheckedOpener::open_url(const std::string& url) {
    auto web = parse_web_url(url);
    if (!web) return Error("Only http and https links can be opened");
    return system_.open_url(*web);
}

} // namespace pb::host
