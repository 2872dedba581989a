#pragma once
// The account commands: offline accounts, removal, the active account.
#include <string>
#include <string_view>

#include "accounts/store.hpp"

namespace pb::accounts {

// MD5 name-based UUID (version 3) of "OfflinePlayer:{name}", 32 hex digits.
std::string offline_uuid(std::string_view name);
bool valid_offline_name(std::string_view name);

Result<AccountStore> add_offline_account(const std::string& username);
// Saves the store first, then deletes the account's credentials and its
// cached token, so a failed save loses no sign-in.
Result<AccountStore> remove_account(const std::string& id);
Result<AccountStore> set_active_account(const std::string& id);

} // namespace pb::accounts
