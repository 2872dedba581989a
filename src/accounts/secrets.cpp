/*
 * Names and formats the secrets of Microsoft accounts, and keeps the process-wide game-token cache
 * and the sign-in lock, each behind a function-local mutex. The "mc:" text round-trips through
 * format_mc_text and parse_mc_text, and TokenCacheAccess holds the cache lock for as long as it
 * lives.
 */
#include "accounts/secrets.hpp"

#include <limits>

namespace pb::accounts {

std::string msa_key(std::string_view uuid) { return "msa:" + std::string(uuid); }
std::string mc_key(std::string_view uuid) { return "mc:" + std::string(uuid); }

Result<platform::CredentialEntry> credential_entry(const std::string& user) {
    return platform::credential_entry(CREDENTIAL_SERVICE, user);
}

std::string format_mc_text(int64_t expiry, std::string_view token) {
    return std::to_string(expiry) + "|" + std::string(token);
}

namespace {
std::optional<int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    int64_t v = 0;
    constexpr int64_t lo = std::numeric_limits<int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // Stops before v * 10 - d would go below the minimum; for "9223372036854775808" v ends at
        // the minimum, which only a leading "-" accepts.
        if (v < (lo + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (negative) return v;
    if (v == lo) return std::nullopt;
    return -v;
}
} // namespace

std::optional<std::pair<int64_t, std::string>> parse_mc_text(std::string_view text) {
    // Splits at the first bar, so "120|a|b" gives 120 and "a|b".
    auto bar = text.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    auto expiry = parse_i64(text.substr(0, bar));
    if (!expiry) return std::nullopt;
    return std::make_pair(*expiry, std::string(text.substr(bar + 1)));
}

int64_t token_expiry(int64_t now, int64_t expires_in) {
    int64_t out;
    // Example: now 1000 and expires_in 86400 give 87100, five minutes before the real end.
    if (__builtin_add_overflow(now, expires_in, &out))
        return expires_in > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    if (__builtin_sub_overflow(out, int64_t{300}, &out)) return std::numeric_limits<int64_t>::min();
    return out;
}

TokenCacheAccess lock_token_cache() {
    static std::mutex m;
    static TokenCache cache;
    return TokenCacheAccess(std::unique_lock<std::mutex>(m), cache);
}

// The caller must hold the cache through a live TokenCacheAccess.
void cache_token(TokenCacheAccess& cache, const std::string& account_id, std::string token, int64_t expiry) {
    (*cache)[account_id] = CachedToken{std::move(token), expiry};
}

std::optional<std::string> cached_token(const std::string& account_id, int64_t now) {
    auto cache = lock_token_cache();
    auto it = cache->find(account_id);
    // Expired entries stay in the map; they are only skipped.
    if (it == cache->end() || !it->second.valid_at(now)) return std::nullopt;
    return it->second.token;
}

std::unique_lock<std::mutex> lock_sign_in() {
    static std::mutex m;
    return std::unique_lock<std::mutex>(m);
}

} // namespace pb::accounts
