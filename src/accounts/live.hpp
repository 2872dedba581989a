#pragma once
// The fixed values of the interactive sign-in on the Microsoft account pages,
// shared by the sign-in window and the refresh of accounts it added.
#include <string>

#include "accounts/http.hpp"

namespace pb::accounts::live {

// The public client id of the desktop sign-in (not a secret).
inline constexpr const char* CLIENT_ID = "00000000402b5328";
inline std::string scope() { return std::string("service::") + XBL_USER_HOST + "::MBI_SSL"; }
inline std::string redirect_uri() { return std::string(MS_LIVE) + "/oauth20_desktop.srf"; }
inline std::string authorize_url() { return std::string(MS_LIVE) + "/oauth20_authorize.srf"; }
inline std::string token_url() { return std::string(MS_LIVE) + "/oauth20_token.srf"; }

} // namespace pb::accounts::live
