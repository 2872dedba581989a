/*
 * Finds the game session of a stored account. Offline accounts get fixed values. For Microsoft
 * accounts, session_for holds the sign-in lock and tries the in-memory cache, then the "mc:"
 * credential, and only then a refresh through the stored Microsoft refresh token and
 * sign_in_chain. A refresh writes its result back to the token cache, the credential and
 * accounts.json.
 */
#include "accounts/session.hpp"

#include "accounts/chain.hpp"
#include "accounts/device_code.hpp"
#include "accounts/live.hpp"
#include "accounts/secrets.hpp"
#include "accounts/store.hpp"
#include "core/fs.hpp"

namespace pb::accounts {

namespace {

GameSession cached_session(const Account& a, std::string token) {
    return {a.username, a.uuid, std::move(token), "msa", a.xuid.value_or("")};
}

// The game token kept in the "mc:" credential, when it is still valid.
std::optional<std::string> token_from_credential(const Account& a, int64_t now) {
    auto entry = credential_entry(mc_key(a.uuid));
    if (!entry) return std::nullopt;
    auto text = entry->read();
    if (!text) return std::nullopt;
    auto parsed = parse_mc_text(*text);
    // Any failure to open, read or parse the credential, or an expiry at or before now, falls
    // through to a refresh; a valid token is copied into the cache.
    if (!parsed || parsed->first <= now) return std::nullopt;
    auto cache = lock_token_cache();
    cache_token(cache, a.id, parsed->second, parsed->first);
    return parsed->second;
}

net::Request refresh_request(const Account& a, const std::string& client_id, const std::string& refresh_token) {
    // Accounts added by the sign-in window renew at the live address with its fixed client id; all
    // others need the client id setting and the identity address.
    if (a.auth && *a.auth == "live")
        return form_post(live::token_url(), {{"grant_type", "refresh_token"},
                                             {"client_id", live::CLIENT_ID},
                                             {"refresh_token", refresh_token},
                                             {"scope", live::scope()},
                                             {"redirect_uri", live::redirect_uri()}});
    return form_post(identity_token_url(), {{"grant_type", "refresh_token"},
                                            {"client_id", client_id},
                                            {"refresh_token", refresh_token},
                                            {"scope", DEVICE_SCOPE}});
}

// Posts the refresh. A rejected refresh token asks the player to sign in again;
// a busy or unreachable service says to try later instead.
Result<MsToken> refresh_ms_token(const net::Request& req) {
    auto resp = request(req);
    if (!resp)
        return std::move(resp).error().context(
            "Could not reach Microsoft to renew the sign-in. Check your connection and try again.");
    // Rate limits and server errors get a try-later message; any other non-2xx answer, redirects
    // included, is reported as an expired session.
    if (resp->status == 429 || (resp->status >= 500 && resp->status <= 599))
        return Error("Microsoft could not renew the sign-in right now (HTTP " + std::to_string(resp->status) +
                     "). Try again in a few minutes.");
    if (!is_success(resp->status)) return Error("Your Microsoft session expired. Remove the account and sign in again.");
    return read_ms_token(req, *resp);
}

void store_refreshed(const Account& a, const SignInResult& r) {
    // The cache lock is released before the store lock is taken. Failures to write the credential
    // or save the store are ignored, and an account removed meanwhile leaves the store unchanged.
    const int64_t expiry = token_expiry(fs::unix_now(), r.expires_in);
    {
        auto cache = lock_token_cache();
        cache_token(cache, a.id, r.access_token, expiry);
    }
    if (auto mc = credential_entry(mc_key(a.uuid))) (void)mc->write(format_mc_text(expiry, r.access_token));
    auto lock = lock_store();
    auto store = load_store();
    if (Account* stored = store.find(a.id)) {
        stored->username = r.name;
        stored->skinUrl = r.skin_url;
    }
    (void)save_store(store);
}

Result<GameSession> refresh_session(const Account& a, const std::string& client_id) {
    const bool live_form = a.auth && *a.auth == "live";
    // An empty client id matters only for accounts not added through the window.
    if (!live_form && client_id.empty())
        return Error("This account was added with an Azure app ID that is no longer set. Remove it and sign in "
                     "with Microsoft again.");
    PB_ASSIGN(auto msa, credential_entry(msa_key(a.uuid)));
    PB_ASSIGN_CTX(auto refresh_token, msa.read(), "Saved sign-in not found. Please sign in again.");
    PB_ASSIGN(auto token, refresh_ms_token(refresh_request(a, client_id, refresh_token)));
    // Microsoft may retire the old refresh token at once: keep the new one
    // before anything else can fail.
    if (token.refresh_token) (void)msa.write(*token.refresh_token);
    PB_ASSIGN(auto result, sign_in_chain(token.access_token));
    store_refreshed(a, result);
    return GameSession{result.name, result.uuid, result.access_token, "msa", result.xuid.value_or("")};
}

} // namespace

Result<GameSession> session_for(const std::string& account_id, const std::string& client_id) {
    const auto store = load_store();
    const Account* found = store.find(account_id);
    if (!found) return Error("Select an account first");
    const Account account = *found;
    // Offline sessions carry "0" as token and xuid and the "legacy" user type.
    if (account.kind == "offline") return GameSession{account.username, account.uuid, "0", "legacy", "0"};
    // Held until the session is returned, so two calls cannot refresh at the same time.
    auto sign_in = lock_sign_in();
    const int64_t now = fs::unix_now();
    if (auto token = cached_token(account.id, now)) return cached_session(account, std::move(*token));
    if (auto token = token_from_credential(account, now)) return cached_session(account, std::move(*token));
    return refresh_session(account, client_id);
}

} // namespace pb::accounts
