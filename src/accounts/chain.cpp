/*
 * Turns a Microsoft access token into a game sign-in with four requests that sign_in_chain runs in
 * order: Xbox user authentication, XSTS authorization, the game services login and the profile
 * fetch. Each step takes the previous step's typed token, and PB_ASSIGN ends the chain at the
 * first failure, so later requests are never sent. The login step needs both the user hash from
 * step one and the XSTS token. Known error statuses become messages for the player, and any other
 * status becomes a status error naming the method and URL.
 */
#include "accounts/chain.hpp"

#include <limits>

namespace pb::accounts {

namespace {

struct XboxToken {
    std::string token;
    std::string user_hash;
};

struct XstsToken {
    std::string token;
    std::optional<std::string> xuid;
};

struct GameToken {
    std::string token;
    int64_t expires_in = 86400;
};

// Tries the ticket with the "d=" prefix first and, if that request or its decoding fails, tries
// again with no prefix; only the second attempt's error is returned. The token and the first xui
// entry's uhs must both be strings.
Result<XboxToken> xbox_step(const std::string& ms_token) {
    auto reply = xbox_user_auth("d=", ms_token);
    if (!reply) reply = xbox_user_auth("", ms_token);
    if (!reply) return std::move(reply).error();
    auto token = text_at(*reply, "/Token");
    if (!token) return Error("no Xbox token");
    auto uhs = text_at(*reply, "/DisplayClaims/xui/0/uhs");
    if (!uhs) return Error("no user hash");
    return XboxToken{*token, *uhs};
}

Result<XstsToken> xsts_step(const XboxToken& xbox) {
    Value body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Value::array({xbox.token})}}},
                  {"RelyingParty", std::string("rp://") + MC_SERVICES_HOST + "/"},
                  {"TokenType", "JWT"}};
    auto req = accept_json(json_post(std::string("https://") + XSTS_HOST + "/xsts/authorize", body));
    PB_ASSIGN(auto resp, request(req));
    // A 401 carries its reason as an XErr code in the JSON body; a body that does not parse, or is
    // not an object, gets the generic refusal from xerr_message.
    if (resp.status == 401) {
        auto v = json::parse_strict(resp.body);
        const Json* xerr = v ? json::find(*v, "XErr") : nullptr;
        if (v && !v->is_object()) xerr = nullptr;
        return Error(xerr_message(xerr));
    }
    if (is_error(resp.status)) return status_error(req, resp.status);
    PB_ASSIGN(auto v, decode_json(req, resp));
    auto token = text_at(v, "/Token");
    if (!token) return Error("no XSTS token");
    // A missing xid claim leaves xuid empty instead of failing the step.
    return XstsToken{*token, text_at(v, "/DisplayClaims/xui/0/xid")};
}

// An unsigned value above INT64_MAX, a non-integer, a missing member or a non-object reply all
// give 86400; signed values pass through as they are.
int64_t lifetime_of(const Json& v) {
    const Json* e = v.is_object() ? json::find(v, "expires_in") : nullptr;
    if (e && e->is_number_integer()) {
        if (e->is_number_unsigned()) {
            auto u = e->get<uint64_t>();
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
        } else {
            return e->get<int64_t>();
        }
    }
    return 86400;
}

// The identity token is "XBL3.0 x=<uhs>;<xsts token>", so it needs the step-one hash as well as
// the XSTS token.
Result<GameToken> login_step(const XboxToken& xbox, const XstsToken& xsts) {
    Value body = {{"identityToken", "XBL3.0 x=" + xbox.user_hash + ";" + xsts.token}};
    auto req = json_post(std::string(MC_SERVICES) + "/authentication/login_with_xbox", body);
    PB_ASSIGN(auto resp, request(req));
    // 403 and 429 are checked before is_error, which would otherwise turn them into a bare status
    // error.
    if (resp.status == 403)
        return Error("Minecraft services rejected this app registration. New Azure apps must be approved by "
                     "Mojang for the Minecraft API first.");
    if (resp.status == 429)
        return Error("Mojang is limiting sign-ins right now (too many in a short time). Wait a minute and try again.");
    if (is_error(resp.status)) return status_error(req, resp.status).context("Minecraft login failed");
    PB_ASSIGN(auto v, decode_json(req, resp));
    auto token = text_at(v, "/access_token");
    if (!token) return Error("no Minecraft token");
    return GameToken{*token, lifetime_of(v)};
}

// The token is sent as a bearer token; the id and name must be strings, while the skin URL may be
// absent.
Result<SignInResult> profile_step(const GameToken& game) {
    net::Request req;
    req.url = std::string(MC_SERVICES) + "/minecraft/profile";
    req.bearer = game.token;
    PB_ASSIGN(auto resp, request(req));
    if (resp.status == 404) return Error("This Microsoft account does not own Minecraft: Java Edition.");
    if (is_error(resp.status)) return status_error(req, resp.status);
    PB_ASSIGN(auto v, decode_json(req, resp));
    SignInResult r;
    auto id = text_at(v, "/id");
    if (!id) return Error("no profile id");
    auto name = text_at(v, "/name");
    if (!name) return Error("no profile name");
    r.access_token = game.token;
    r.uuid = *id;
    r.name = *name;
    r.skin_url = active_skin_url(v);
    r.expires_in = game.expires_in;
    return r;
}

} // namespace

Result<Json> xbox_user_auth(const std::string& ticket_prefix, const std::string& ms_access_token) {
    Value body = {{"Properties",
                   {{"AuthMethod", "RPS"}, {"RpsTicket", ticket_prefix + ms_access_token}, {"SiteName", XBL_USER_HOST}}},
                  {"RelyingParty", std::string("http://") + XBL_AUTH_HOST},
                  {"TokenType", "JWT"}};
    auto req = accept_json(json_post(std::string("https://") + XBL_USER_HOST + "/user/authenticate", body));
    PB_ASSIGN(auto resp, request(req));
    if (is_error(resp.status)) return status_error(req, resp.status).context("Xbox Live rejected the Microsoft token");
    return decode_json(req, resp);
}

// Only non-negative integers reach the switch; for example, 2148916238 gives the child-account
// message, while an unknown code such as 5, a negative one or a non-integer gives the generic
// refusal.
std::string xerr_message(const Json* xerr) {
    if (xerr && xerr->is_number_integer() && (xerr->is_number_unsigned() || xerr->get<int64_t>() >= 0)) {
        switch (xerr->get<uint64_t>()) {
        case 2148916233u:
            return std::string("This Microsoft account has no Xbox profile. Sign in once at ") + GAME_WEBSITE +
                   " to create one.";
        case 2148916235u: return "Xbox Live is not available in this account's country.";
        case 2148916236u:
        case 2148916237u: return "This account needs adult verification on the Xbox website.";
        case 2148916238u: return "This is a child account. An adult must add it to a Microsoft family first.";
        default: break;
        }
    }
    return "Xbox security token was refused.";
}

// Stops at the first skin whose state is "ACTIVE": if that skin has no string url, the result is
// empty even when a later ACTIVE skin has one. Entries that are not objects are skipped.
std::optional<std::string> active_skin_url(const Json& profile) {
    const Json* skins = profile.is_object() ? json::find(profile, "skins") : nullptr;
    if (!skins || !skins->is_array()) return std::nullopt;
    for (const auto& s : *skins) {
        if (!s.is_object()) continue;
        const Json* state = json::find(s, "state");
        if (!state || !state->is_string() || state->get<std::string>() != "ACTIVE") continue;
        const Json* url = json::find(s, "url");
        if (url && url->is_string()) return force_https(url->get<std::string>());
        return std::nullopt;
    }
    return std::nullopt;
}

// xuid is set last because profile_step builds the result without the XSTS step's claims.
Result<SignInResult> sign_in_chain(const std::string& ms_access_token) {
    PB_ASSIGN(auto xbox, xbox_step(ms_access_token));
    PB_ASSIGN(auto xsts, xsts_step(xbox));
    PB_ASSIGN(auto game, login_step(xbox, xsts));
    PB_ASSIGN(auto result, profile_step(game));
    result.xuid = xsts.xuid;
    return result;
}

} // namespace pb::accounts
