/*
 * Builds Modrinth API addresses and validates the identifiers that go into them. Every id reaching
 * a URL path is checked with check_id first. List filters are turned into compact JSON arrays and
 * then form-encoded into query values. versions_url combines these into the version-list address,
 * and text_member reads string members out of the decoded replies.
 */
#include "modrinth/api.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "net/net.hpp"

namespace pb::modrinth {

namespace {

// Only ASCII bytes pass, so any UTF-8 multibyte character makes the id invalid.
bool id_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

Status check_id(std::string_view id) {
    // The length is tested before the characters; an empty id fails too.
    if (id.empty() || id.size() > 64) return Error("invalid Modrinth id");
    for (unsigned char c : id)
        if (!id_char(c)) return Error("invalid Modrinth id");
    return {};
}

std::string encode_query(std::string_view value) { return net::form_encode(value); }

// The list {"fabric"} becomes ["fabric"] and then %5B%22fabric%22%5D.
std::string encode_list(const std::vector<std::string>& items) {
    Value arr = Value::array();
    for (const auto& s : items) arr.push_back(s);
    return encode_query(json::compact(arr));
}

std::string api_url(std::string_view path) { return fmt::format("{}{}", API_BASE, path); }

std::vector<std::string> loader_filter(std::string_view instance_loader) {
    // An empty list means no loader filter at all, because versions_url skips empty lists.
    if (instance_loader == "vanilla") return {};
    // Quilt instances also accept Fabric builds.
    if (instance_loader == "quilt") return {"quilt", "fabric"};
    return {std::string(instance_loader)};
}

std::optional<std::string> text_member(const Value& obj, std::string_view key) {
    // A non-object container, a missing key and a non-string value all give nullopt alike.
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string versions_url(std::string_view id, const std::optional<std::vector<std::string>>& loaders,
                         const std::optional<std::vector<std::string>>& game_versions) {
    std::vector<std::string> params;
    // An empty list is treated like an absent one. For example, id "abc" with loaders {"fabric"}
    // gives ".../project/abc/version?loaders=%5B%22fabric%22%5D".
    if (loaders && !loaders->empty()) params.push_back("loaders=" + encode_list(*loaders));
    if (game_versions && !game_versions->empty()) params.push_back("game_versions=" + encode_list(*game_versions));
    std::string url = api_url(fmt::format("/project/{}/version", id));
    if (!params.empty()) url += fmt::format("?{}", fmt::join(params, "&"));
    return url;
}

} // namespace pb::modrinth
