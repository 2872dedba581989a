/*
 * Asks the catalogue which versions a set of files belong to. versions_by_hashes sends every
 * SHA-512 digest in one JSON body, and decode_hash_map turns the answer into a map keyed as the
 * answer's object is, refusing any body that is not a JSON object.
 */
#include "modrinth/hashes.hpp"

#include <fmt/format.h>

#include "modrinth/api.hpp"
#include "net/net.hpp"

namespace pb::modrinth {

Result<std::map<std::string, Value>> decode_hash_map(const std::string& url, const std::string& body) {
    PB_ASSIGN_CTX(Value v, json::parse_strict_value(body), "decoding " + url);
    if (!v.is_object())
        return Error(fmt::format("invalid type: {}, expected a map", json::describe(Json(v)))).context("decoding " + url);
    std::map<std::string, Value> out;
    for (auto& [k, val] : v.items()) out.emplace(k, std::move(val));
    return out;
}

Result<std::map<std::string, Value>> versions_by_hashes(const std::vector<std::string>& sha512s) {
    // No digests sends no request.
    if (sha512s.empty()) return std::map<std::string, Value>{};
    Value body = Value::object();
    body["hashes"] = sha512s;
    body["algorithm"] = "sha512";
    PB_ASSIGN(net::Response resp, post_json("/version_files", body));
    if (resp.status < 200 || resp.status > 299) return std::map<std::string, Value>{};
    return decode_hash_map(api_url("/version_files"), resp.body);
}

} // namespace pb::modrinth
