/*
 * Tests the account store file and the token helpers beside it. Loading is forgiving: a missing or
 * unreadable file reads as an empty store. Saving writes every known key in a fixed order, sets an
 * unreadable file aside and creates the data folder. Other tests pin the "expiry|token" text
 * format, the saturating arithmetic of token_expiry, and expiry as a strict upper bound for cached
 * tokens.
 */
#include <limits>

#include "accounts/secrets.hpp"
#include "accounts/store.hpp"
#include "accounts_support.hpp"
#include "core/fs.hpp"

using namespace pb;
using namespace pb::accounts;
using pbtest::AccountsTest;

namespace {
// The extra key is unknown to the store, and the round trip below shows it is dropped on save.
const char* kOne = R"({"accounts":[{"id":"msa-abc","kind":"microsoft","username":"Steve","uuid":"abc",)"
                   R"("added":5,"extra":1}],"active":"msa-abc"})";
}

TEST_F(AccountsTest, MissingFileIsEmptyStore) {
    auto s = load_store();
    EXPECT_TRUE(s.accounts.empty());
    EXPECT_EQ(json::compact(store_json(s)), R"({"accounts":[],"active":null})");
}

TEST_F(AccountsTest, ReadsAndWritesEveryKeyInOrder) {
    pbtest::write_file(store_path(), kOne);
    auto s = load_store();
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0].added, 5);
    ASSERT_TRUE(save_store(s));
    // Keys absent from the input (xuid, skinUrl, auth) are written as null, and keys appear in a
    // fixed order with two-space indents.
    EXPECT_EQ(pbtest::read_file(store_path()),
              "{\n  \"accounts\": [\n    {\n      \"id\": \"msa-abc\",\n      \"kind\": \"microsoft\",\n"
              "      \"username\": \"Steve\",\n      \"uuid\": \"abc\",\n      \"xuid\": null,\n"
              "      \"skinUrl\": null,\n      \"added\": 5,\n      \"auth\": null\n    }\n  ],\n"
              "  \"active\": \"msa-abc\"\n}");
}

TEST_F(AccountsTest, UnreadableFilesReadAsEmptyStore) {
    // Each text is rejected as a whole, never partly read: a missing required field, missing
    // accounts, a duplicate key, a wrong type, trailing text after the object, or a leading UTF-8
    // byte order mark.
    const char* cases[] = {
        R"({"accounts":[{"id":"a","kind":"offline","username":"x","uuid":"u"}]})", // no added
        R"({"active":"a"})",                                                       // no accounts
        R"({"accounts":[],"accounts":[]})",                                        // duplicate key
        R"({"accounts":[{"id":5,"kind":"offline","username":"x","uuid":"u","added":1}]})",
        "{\"accounts\":[]} x",
        "\xEF\xBB\xBF{\"accounts\":[]}",
    };
    for (const char* text : cases) {
        pbtest::write_file(store_path(), text);
        auto s = load_store();
        EXPECT_TRUE(s.accounts.empty()) << text;
        EXPECT_FALSE(s.active) << text;
    }
}

TEST_F(AccountsTest, OtherKindsAndMissingActiveAreKept) {
    // An unrecognised kind is kept as written, and a store without active has no active account.
    pbtest::write_file(store_path(),
                       R"({"accounts":[{"id":"x-1","kind":"mojang","username":"x","uuid":"u","added":1}]})");
    auto s = load_store();
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0].kind, "mojang");
    EXPECT_FALSE(s.active);
}

TEST_F(AccountsTest, SaveKeepsAnUnreadableFileAside) {
    pbtest::write_file(store_path(), "{ not json");
    AccountStore s;
    ASSERT_TRUE(save_store(s));
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(pbtest::accounts_home())) {
        // The old file is renamed to the prefix accounts.json.bad- plus a suffix. Exactly one such
        // copy must exist, and it holds the original text.
        if (e.path().filename().string().rfind("accounts.json.bad-", 0) == 0) {
            ++kept;
            EXPECT_EQ(pbtest::read_file(e.path()), "{ not json");
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(pbtest::read_file(store_path()), "{\n  \"accounts\": [],\n  \"active\": null\n}");
}

TEST_F(AccountsTest, SaveCreatesTheDataRoot) {
    std::filesystem::remove_all(pbtest::accounts_home());
    ASSERT_TRUE(save_store({}));
    EXPECT_TRUE(std::filesystem::exists(store_path()));
}

TEST(McText, ParsesOnlySignedIntegerBeforeFirstBar) {
    struct Case {
        const char* text;
        bool ok;
        int64_t expiry;
        const char* token;
    } cases[] = {
        {"100|tok", true, 100, "tok"},
        {"+100|tok", true, 100, "tok"},
        {"-5|a|b", true, -5, "a|b"},
        {"9223372036854775807|t", true, std::numeric_limits<int64_t>::max(), "t"},
        {"-9223372036854775808|t", true, std::numeric_limits<int64_t>::min(), "t"},
        {"9223372036854775808|t", false, 0, ""},
        {"no bar", false, 0, ""},
        {"|tok", false, 0, ""},
        {"-|tok", false, 0, ""},
        {"+|tok", false, 0, ""},
        {" 5|tok", false, 0, ""},
        {"5 |tok", false, 0, ""},
        {"1e3|tok", false, 0, ""},
    };
    for (const auto& c : cases) {
        // The text is split at the first bar only, so "-5|a|b" gives the token "a|b". The expiry
        // must be plain decimal with an optional sign, no spaces or exponent, and within int64, so
        // one past the maximum fails.
        auto r = parse_mc_text(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(r->first, c.expiry) << c.text;
        EXPECT_EQ(r->second, c.token) << c.text;
    }
    EXPECT_EQ(format_mc_text(-3, "a|b"), "-3|a|b");
}

TEST(TokenExpiry, SaturatesInsteadOfOverflowing) {
    constexpr auto max = std::numeric_limits<int64_t>::max();
    constexpr auto min = std::numeric_limits<int64_t>::min();
    // The result is start plus seconds less a 300-second margin: 1000 + 3600 - 300 = 4300 and 1000
    // - 5 - 300 = 695. Results outside the int64 range clamp to its ends, as min + 100 - 300 does.
    EXPECT_EQ(token_expiry(1000, 3600), 4300);
    EXPECT_EQ(token_expiry(1000, -5), 695);
    EXPECT_EQ(token_expiry(1000, max), max);
    EXPECT_EQ(token_expiry(-1000, min), min);
    EXPECT_EQ(token_expiry(min + 100, 0), min);
}

TEST_F(AccountsTest, CacheEntryIsValidOnlyBeforeItsExpiry) {
    {
        auto cache = lock_token_cache();
        cache_token(cache, "msa-a", "t1", 100);
    }
    // An entry is valid only while the time given is below its expiry: at 100 the token is gone,
    // at 99 it is returned.
    EXPECT_FALSE(cached_token("msa-a", 100));
    EXPECT_EQ(cached_token("msa-a", 99).value_or(""), "t1");
    {
        auto cache = lock_token_cache();
        // Caching under the same key again replaces both the token and the expiry.
        cache_token(cache, "msa-a", "t2", 200);
    }
    EXPECT_EQ(cached_token("msa-a", 150).value_or(""), "t2");
}
