#pragma once
// Xbox Live and Minecraft services: four requests that turn a Microsoft access
// token into a game access token and the player's profile.
#include <cstdint>
#include <optional>
#include <string>

#include "accounts/http.hpp"

namespace pb::accounts {

struct SignInResult {
    std::string access_token; // game access token
    std::string uuid;
    std::string name;
    std::optional<std::string> skin_url;
    std::optional<std::string> xuid;
    int64_t expires_in = 0;
};

Result<SignInResult> sign_in_chain(const std::string& ms_access_token);

// Step 1 with one ticket prefix ("d=" or "").
Result<Json> xbox_user_auth(const std::string& ticket_prefix, const std::string& ms_access_token);

// The message for an XSTS 401 reply's XErr member (null when absent).
std::string xerr_message(const Json* xerr);

// The skin address of a profile reply: the first ACTIVE skin's url, https.
std::optional<std::string> active_skin_url(const Json& profile);

} // namespace pb::accounts
