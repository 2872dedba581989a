#pragma once
// The game session of a stored account: offline values, or a valid game token
// of a Microsoft account from the cache, the "mc:" credential or a refresh.
#include <string>

#include "core/error.hpp"

namespace pb::accounts {

struct GameSession {
    std::string username;
    std::string uuid;
    std::string access_token;
    std::string user_type; // "legacy" or "msa"
    std::string xuid;
};

// client_id: the microsoftClientId setting as stored; needed only to refresh
// accounts that were not added through the sign-in window.
Result<GameSession> session_for(const std::string& account_id, const std::string& client_id);

} // namespace pb::accounts
