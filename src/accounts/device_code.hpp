#pragma once
// Device-code sign-in: the player approves a short code on any device while
// the launcher polls the identity platform; then the sign-in is completed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "accounts/http.hpp"
#include "accounts/store.hpp"

namespace pb::accounts {

struct DeviceCode {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    uint64_t expires_in = 0;
    uint64_t interval = 0;
    std::string message;
};
Json device_code_to_json(const DeviceCode& c);
Result<DeviceCode> device_code_from_json(const Json& v);

struct MsToken {
    std::string access_token;
    std::optional<std::string> refresh_token;
};
Result<MsToken> ms_token_from_json(const Json& v);
// The body of a token reply as MsToken; "decoding {url}" when it does not read.
Result<MsToken> read_ms_token(const net::Request& req, const net::Response& resp);

inline constexpr const char* DEVICE_SCOPE = "XboxLive.signin offline_access";
std::string identity_token_url(); // .../consumers/oauth2/v2.0/token

// microsoft_begin with the client id as stored in the settings.
Result<DeviceCode> begin_device_code(const std::string& client_id);

// What the poll loop needs from the outside, so tests can run it instantly.
struct PollClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::seconds)> sleep;
};
// Polls until approval and returns the Microsoft token.
Result<MsToken> poll_device_code(const DeviceCode& code, const std::string& client_id, const PollClock& clock);

// Stores a finished sign-in: chain, refresh token, cache entry, account.
Result<AccountStore> complete_sign_in(const MsToken& token, std::optional<std::string> auth);

} // namespace pb::accounts
