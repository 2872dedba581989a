// Finishing a Microsoft sign-in (device code or sign-in window).
#include "accounts/chain.hpp"
#include "accounts/device_code.hpp"
#include "accounts/secrets.hpp"
#include "core/fs.hpp"

namespace pb::accounts {

namespace {

Account account_of(const SignInResult& r, std::optional<std::string> auth) {
    Account a;
    a.id = "msa-" + r.uuid;
    a.kind = "microsoft";
    a.username = r.name;
    a.uuid = r.uuid;
    a.xuid = r.xuid;
    a.skinUrl = r.skin_url;
    a.added = fs::unix_now();
    a.auth = std::move(auth);
    return a;
}

// Puts the account at the end of the store as the active one, replacing any
// entry with its id.
Result<AccountStore> add_account(Account account) {
    auto lock = lock_store();
    auto store = load_store();
    std::erase_if(store.accounts, [&](const Account& a) { return a.id == account.id; });
    store.active = account.id;
    store.accounts.push_back(std::move(account));
    PB_TRY(save_store(store));
    return store;
}

} // namespace

Result<AccountStore> complete_sign_in(const MsToken& token, std::optional<std::string> auth) {
    PB_ASSIGN(auto result, sign_in_chain(token.access_token));
    if (!token.refresh_token) return Error("Microsoft did not return a refresh token");
    const std::string account_id = "msa-" + result.uuid;
    {
        // A refresh of the same account must not interleave with storing the
        // new refresh token.
        auto sign_in = lock_sign_in();
        PB_ASSIGN(auto entry, credential_entry(msa_key(result.uuid)));
        PB_TRY_CTX(entry.write(*token.refresh_token), "could not save the sign-in to the system credential store");
        auto cache = lock_token_cache();
        cache_token(cache, account_id, result.access_token, token_expiry(fs::unix_now(), result.expires_in));
    }
    Account account = account_of(result, std::move(auth));
    return add_account(std::move(account));
}

} // namespace pb::accounts
