// The catalogue requests every operation shares.
#include <fmt/format.h>

#include "modrinth/api.hpp"
#include "net/net.hpp"

namespace pb::modrinth {

Result<Value> get_project(std::string_view id) {
    // The id is checked before any request, so characters such as "/" or "?" cannot alter the
    // request path.
    PB_TRY(check_id(id));
    return net::get_json_value(api_url(fmt::format("/project/{}", id)));
}

Result<std::vector<Value>> project_versions(std::string_view id,
                                            const std::optional<std::vector<std::string>>& loaders,
                                            const std::optional<std::vector<std::string>>& game_versions) {
    // versions_url does no checking of its own, so the id is validated here.
    PB_TRY(check_id(id));
    std::string url = versions_url(id, loaders, game_versions);
    PB_ASSIGN(Value body, net::get_json_value(url));
    // A reply that is not an array fails with the request address as context.
    if (!body.is_array())
        return Error(fmt::format("invalid type: {}, expected a sequence", json::describe(Json(body))))
            .context("decoding " + url);
    std::vector<Value> out;
    out.reserve(body.size());
    // Elements are moved out of the parsed body rather than copied.
    for (auto& v : body) out.push_back(std::move(v));
    return out;
}

Result<net::Response> post_json(std::string_view path, const Value& body) {
    // The path is neither checked nor encoded, and the response's status is not examined, so
    // callers must handle error statuses themselves.
    net::Request req;
    req.method = "POST";
    req.url = api_url(path);
    req.headers = {"Content-Type: application/json"};
    req.body = json::compact(body);
    return net::send(req);
}

} // namespace pb::modrinth
