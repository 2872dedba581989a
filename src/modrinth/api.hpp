#pragma once
// The Modrinth catalogue (API v2): its fixed addresses, the identifier check,
// the query encoding and the two reads every install shares.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/net.hpp"

namespace pb::modrinth {

inline constexpr std::string_view API_HOST = "api.modrinth.com";
inline constexpr std::string_view CDN_HOST = "cdn.modrinth.com";
inline constexpr std::string_view API_BASE = "https://api.modrinth.com/v2";
inline constexpr std::string_view CDN_PREFIX = "https://cdn.modrinth.com/";

// A project id, slug or version id: 1 to 64 bytes of ASCII letters, digits,
// "-" and "_"; anything else fails with "invalid Modrinth id".
Status check_id(std::string_view id);

// Form-URL encoding of one query value over its UTF-8 bytes: letters, digits
// and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string encode_query(std::string_view value);
// A list as a query value: the compact JSON array of strings, then encoded.
std::string encode_list(const std::vector<std::string>& items);

// "{API_BASE}{path}".
std::string api_url(std::string_view path);

// The catalogue loader names whose builds run on an instance loader.
std::vector<std::string> loader_filter(std::string_view instance_loader);

// GET {api}/project/{id}: the project object as the catalogue sent it.
Result<Value> get_project(std::string_view id);
// Text members of a project object, read only when they are JSON texts.
std::optional<std::string> text_member(const Value& obj, std::string_view key);

// The address of a project's version list with its optional filters.
std::string versions_url(std::string_view id, const std::optional<std::vector<std::string>>& loaders,
                         const std::optional<std::vector<std::string>>& game_versions);
// GET of that address: the version objects in the catalogue's order.
Result<std::vector<Value>> project_versions(std::string_view id,
                                            const std::optional<std::vector<std::string>>& loaders,
                                            const std::optional<std::vector<std::string>>& game_versions);

// POST {api}{path} with a JSON body ("application/json"); any status is returned.
Result<net::Response> post_json(std::string_view path, const Value& body);

} // namespace pb::modrinth
