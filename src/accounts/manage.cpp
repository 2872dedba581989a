/*
 * Keeps the account list of accounts.json: each command takes the store lock, loads, changes and
 * saves the store, and returns the saved store. Offline accounts get a UUID derived from their
 * name. Removing a Microsoft account also drops its credentials and cached token, after the store
 * lock is released.
 */
#include "accounts/manage.hpp"

#include <openssl/evp.h>

#include "accounts/secrets.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "paths/paths.hpp"

namespace pb::accounts {

std::string offline_uuid(std::string_view name) {
    const std::string input = "OfflinePlayer:" + std::string(name);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 of the prefixed name gives 16 bytes; the two masks then set the version nibble to 3 and
    // the variant bits to 10 before all 16 bytes are printed as hex.
    EVP_Digest(input.data(), input.size(), md, &len, EVP_md5(), nullptr);
    md[6] = static_cast<unsigned char>((md[6] & 0x0F) | 0x30);
    md[8] = static_cast<unsigned char>((md[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0x0F];
    }
    return out;
}

bool valid_offline_name(std::string_view name) {
    // Only ASCII letters, digits and underscores, 3 to 16 of them; "ab" and "a-b" both fail.
    if (name.size() < 3 || name.size() > 16) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<AccountStore> add_offline_account(const std::string& username) {
    const std::string name = trim(username);
    if (!valid_offline_name(name))
        return Error("Username must be 3-16 characters: letters, numbers and underscores only");
    auto lock = lock_store();
    auto store = load_store();
    const std::string uuid = offline_uuid(name);
    // Equal names give equal UUIDs, so this rejects a repeated name, while "Steve" and "steve"
    // hash differently and both pass.
    for (const auto& a : store.accounts)
        if (a.kind == "offline" && a.uuid == uuid) return Error("An offline profile named " + name + " already exists");
    Account a;
    a.id = "offline-" + uuid;
    a.kind = "offline";
    a.username = name;
    a.uuid = uuid;
    a.added = fs::unix_now();
    // The new account becomes the active one.
    store.active = a.id;
    store.accounts.push_back(std::move(a));
    PB_TRY_CTX(save_store(store), "adding the offline account " + name);
    return store;
}

namespace {
void forget_secrets(const std::optional<Account>& removed, const std::string& id) {
    if (removed && removed->kind == "microsoft") {
        // Only Microsoft accounts have credentials; a missing entry or a failed removal is
        // ignored.
        for (const auto& key : {msa_key(removed->uuid), mc_key(removed->uuid)})
            if (auto entry = credential_entry(key)) (void)entry->remove();
    }
    auto cache = lock_token_cache();
    cache->erase(id);
}
} // namespace

Result<AccountStore> remove_account(const std::string& id) {
    std::optional<Account> removed;
    AccountStore store;
    {
        auto lock = lock_store();
        store = load_store();
        if (const Account* a = store.find(id)) removed = *a;
        std::erase_if(store.accounts, [&](const Account& a) { return a.id == id; });
        // When the active account is removed, the first remaining one takes over, or none. An
        // unknown id removes nothing yet still saves.
        if (store.active && *store.active == id)
            store.active = store.accounts.empty() ? std::nullopt : std::optional<std::string>(store.accounts.front().id);
        PB_TRY(save_store(store));
    }
    forget_secrets(removed, id);
    return store;
}

Result<AccountStore> set_active_account(const std::string& id) {
    auto lock = lock_store();
    auto store = load_store();
    if (!store.find(id)) return Error("account not found");
    store.active = id;
    PB_TRY(save_store(store));
    return store;
}

} // namespace pb::accounts
