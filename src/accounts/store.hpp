#pragma once
// accounts.json: the player's accounts. Secrets never go here; they live in the
// credential store and the token cache (see secrets.hpp).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/json.hpp"

namespace pb::accounts {

struct Account {
    std::string id;       // "msa-{uuid}" or "offline-{uuid}"
    std::string kind;     // "microsoft" or "offline"; any text is kept
    std::string username;
    std::string uuid;
    std::optional<std::string> xuid;
    std::optional<std::string> skinUrl;
    int64_t added = 0;
    std::optional<std::string> auth; // "live" for the sign-in window
};

template <class V, json::Form<Account> R>
void fields(V& v, R& r) {
    v.record("struct Account");
    v.req("id", r.id);
    v.req("kind", r.kind);
    v.req("username", r.username);
    v.req("uuid", r.uuid);
    v.opt("xuid", r.xuid);
    v.opt("skinUrl", r.skinUrl);
    v.req("added", r.added);
    v.opt("auth", r.auth);
}

struct AccountStore {
    std::vector<Account> accounts;
    std::optional<std::string> active;

    // The first account with this id, compared exactly.
    const Account* find(const std::string& id) const;
    Account* find(const std::string& id);
};

template <class V, json::Form<AccountStore> R>
void fields(V& v, R& r) {
    v.record("struct AccountStore");
    v.req("accounts", r.accounts);
    v.opt("active", r.active);
}

std::filesystem::path store_path();

// Never fails: a missing or unreadable file reads as the empty store.
AccountStore load_store();
// Writes the whole store atomically. An existing file that does not read is
// kept aside first, so nothing the player had is silently replaced.
Status save_store(const AccountStore& store);
// The compact reply form, e.g. {"accounts":[],"active":null}.
Json store_json(const AccountStore& store);

Json account_to_json(const Account& a);
Json store_to_json(const AccountStore& s);
Result<AccountStore> store_from_json(const Json& v);
Result<AccountStore> parse_store(std::string_view text);

// Held by every writer of accounts.json for one load-change-save, never across
// a network request. Lock order: sign-in lock, store lock, token cache.
std::unique_lock<std::mutex> lock_store();

} // namespace pb::accounts
