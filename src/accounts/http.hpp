#pragma once
// The requests of the sign-in services, built on the shared HTTP client. Tests
// can put a stand-in transport in place of the client.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/net.hpp"

namespace pb::accounts {

// The real service hosts. Tests reach local stand-ins through the client's
// test routing; production code keeps these names.
inline constexpr const char* MS_IDENTITY = "https://login.microsoftonline.com";
inline constexpr const char* MS_LIVE = "https://login.live.com";
inline constexpr const char* XBL_USER_HOST = "user.auth.xboxlive.com";
inline constexpr const char* XBL_AUTH_HOST = "auth.xboxlive.com";
inline constexpr const char* XSTS_HOST = "xsts.auth.xboxlive.com";
inline constexpr const char* MC_SERVICES_HOST = "api.minecraftservices.com";
inline constexpr const char* MC_SERVICES = "https://api.minecraftservices.com";
inline constexpr const char* SESSION_SERVER = "https://sessionserver.mojang.com";
inline constexpr const char* GAME_WEBSITE = "https://www.minecraft.net";

using Transport = std::function<Result<net::Response>(const net::Request&)>;
// Replaces the transport (tests); an empty function restores the shared client.
void set_transport(Transport transport);

// Sends with the transport; a request that cannot be sent fails with
// "{METHOD} {url}" over the client's error.
Result<net::Response> request(const net::Request& req);

using FormFields = std::vector<std::pair<std::string, std::string>>;
std::string form_body(const FormFields& fields);
net::Request form_post(std::string url, const FormFields& fields);
// JSON body; the members of `body` are written in sorted key order.
net::Request json_post(std::string url, const Value& body);
net::Request accept_json(net::Request req);

inline bool is_success(long status) { return status >= 200 && status <= 299; }
inline bool is_error(long status) { return status >= 400 && status <= 599; }

// "{METHOD} {url} failed: {status text}"
Error status_error(const net::Request& req, long status);
// Strict JSON of the body, or "decoding {url}" over the parser's message (which
// never quotes the body: it may hold tokens).
Result<Json> decode_json(const net::Request& req, const net::Response& resp);
// Reads a record from the decoded body; failures become "decoding {url}".
template <class T, class F>
Result<T> decode_as(const net::Request& req, const net::Response& resp, F reader) {
    PB_ASSIGN(auto v, decode_json(req, resp));
    auto r = reader(v);
    if (!r) return std::move(r).error().context("decoding " + req.url);
    return std::move(*r);
}

// Replaces every "http://" with "https://".
std::string force_https(std::string url);
// The text member at a JSON pointer, if it is a text.
std::optional<std::string> text_at(const Json& v, const std::string& pointer);

} // namespace pb::accounts
