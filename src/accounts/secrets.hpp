#pragma once
// Where the secrets of a Microsoft account live: the Microsoft refresh token in
// the credential "msa:{uuid}", a copy of the game token as "{expiry}|{token}"
// in "mc:{uuid}", and the game token in the process-wide token cache.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "platform/credentials.hpp"

namespace pb::accounts {

inline constexpr const char* CREDENTIAL_SERVICE = "Pebblehorn";

std::string msa_key(std::string_view uuid); // "msa:{uuid}"
std::string mc_key(std::string_view uuid);  // "mc:{uuid}"
Result<platform::CredentialEntry> credential_entry(const std::string& user);

// The "mc:" text: "{expiry}|{token}". Parsing returns nothing for any text that
// does not split at a bar after a signed 64-bit decimal integer.
std::string format_mc_text(int64_t expiry, std::string_view token);
std::optional<std::pair<int64_t, std::string>> parse_mc_text(std::string_view text);

// now + expires_in - 300, saturating at the ends of the 64-bit range.
int64_t token_expiry(int64_t now, int64_t expires_in);

struct CachedToken {
    std::string token;
    int64_t expiry = 0;
    bool valid_at(int64_t now) const { return expiry > now; }
};
using TokenCache = std::map<std::string, CachedToken>; // account id -> token

class TokenCacheAccess {
public:
    TokenCacheAccess(std::unique_lock<std::mutex> lock, TokenCache& cache) : lock_(std::move(lock)), cache_(&cache) {}
    TokenCache& operator*() { return *cache_; }
    TokenCache* operator->() { return cache_; }

private:
    std::unique_lock<std::mutex> lock_;
    TokenCache* cache_;
};

// Held for one lookup, insertion or removal; never across a wait.
TokenCacheAccess lock_token_cache();
void cache_token(TokenCacheAccess& cache, const std::string& account_id, std::string token, int64_t expiry);
// A valid cached token of the account at `now`, if any.
std::optional<std::string> cached_token(const std::string& account_id, int64_t now);

// The sign-in lock: token checks, refreshes and the storing of a refresh token
// happen one at a time. Taken before the store lock and the token cache.
std::unique_lock<std::mutex> lock_sign_in();

} // namespace pb::accounts
