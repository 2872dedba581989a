/*
 * Tests account management against the temporary store that AccountsTest sets up. It covers the
 * offline UUID, adding offline profiles with name checks and duplicate checks, and removing
 * accounts with the choice of the next active one. Removing a Microsoft account must delete both
 * of its credential entries and its cached token. WatchingStore wraps the in-memory credential
 * store to record what accounts.json held at each credential delete, so the order of the save and
 * the deletes can be checked.
 */
#include "accounts/manage.hpp"
#include "accounts/secrets.hpp"
#include "accounts_support.hpp"

using namespace pb;
using namespace pb::accounts;
using pbtest::AccountsTest;

// The result is 32 lowercase hex digits without dashes; index 12 holds the version digit and index
// 16 the variant digit, one of 8, 9, a or b.
TEST(OfflineUuid, IsTheVersion3UuidOfTheName) {
    EXPECT_EQ(offline_uuid("Notch"), "b50ad385829d3141a2167e7d7539ba7f");
    auto u = offline_uuid("Steve");
    EXPECT_EQ(u, "5627dd98e6be3c21b8a8e92344183641");
    EXPECT_EQ(u[12], '3');
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos);
}

TEST_F(AccountsTest, AddOfflineTrimsAndBecomesActive) {
    // On an empty store, activating an unknown id fails with "account not found".
    ASSERT_TRUE(set_active_account("x").error().to_string() == "account not found");
    // Surrounding spaces are trimmed before the id is derived, so the id is "offline-" plus the
    // UUID of "Alex_1", and each newly added account becomes the active one.
    auto s = add_offline_account("  Alex_1  ");
    ASSERT_TRUE(s) << s.error().to_string();
    ASSERT_TRUE(add_offline_account("Steve"));
    auto store = load_store();
    ASSERT_EQ(store.accounts.size(), 2u);
    EXPECT_EQ(store.accounts[0].username, "Alex_1");
    EXPECT_EQ(store.accounts[0].id, "offline-" + offline_uuid("Alex_1"));
    EXPECT_EQ(store.active.value_or(""), "offline-" + offline_uuid("Steve"));
    EXPECT_EQ(store.accounts[1].kind, "offline");
    EXPECT_FALSE(store.accounts[1].auth);
}

TEST_F(AccountsTest, AddOfflineRefusesBadNamesAndDuplicates) {
    // The rejected names are 2 characters, 17 characters, inner spaces, a hyphen, a non-ASCII
    // letter and the empty string. All of them give the same message, and the store file is never
    // created.
    const char* bad[] = {"ab", "abcdefghijklmnopq", "a b c", "a-bc", "J\xC3\xBCrgen", ""};
    for (const char* name : bad) {
        auto r = add_offline_account(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().to_string(), "Username must be 3-16 characters: letters, numbers and underscores only");
    }
    EXPECT_FALSE(std::filesystem::exists(store_path()));
    ASSERT_TRUE(add_offline_account("Steve"));
    // The duplicate check is case-sensitive, so "steve" is accepted, while " Steve" is trimmed to
    // "Steve" and refused.
    ASSERT_TRUE(add_offline_account("steve"));
    auto dup = add_offline_account(" Steve");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "An offline profile named Steve already exists");
}

TEST_F(AccountsTest, RemovingTheActiveAccountActivatesTheFirstLeft) {
    ASSERT_TRUE(add_offline_account("Aaa"));
    ASSERT_TRUE(add_offline_account("Bbb"));
    ASSERT_TRUE(add_offline_account("Ccc"));
    // Removing the active account activates the first one left; below, removing an inactive one
    // leaves the active one alone.
    auto s = remove_account("offline-" + offline_uuid("Ccc"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->active.value_or(""), "offline-" + offline_uuid("Aaa"));
    ASSERT_TRUE(set_active_account("offline-" + offline_uuid("Bbb")));
    s = remove_account("offline-" + offline_uuid("Aaa"));
    EXPECT_EQ(s->active.value_or(""), "offline-" + offline_uuid("Bbb"));
    // An unknown id is not an error; the store comes back unchanged.
    s = remove_account("nope");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->accounts.size(), 1u);
    s = remove_account("offline-" + offline_uuid("Bbb"));
    EXPECT_FALSE(s->active);
}

TEST_F(AccountsTest, RemovingAMicrosoftAccountForgetsBothCredentialsAndItsToken) {
    // The store is written as raw JSON with one Microsoft account whose uuid is u1; msa:other is
    // an unrelated credential that must survive.
    pbtest::write_file(store_path(), R"({"accounts":[{"id":"msa-u1","kind":"microsoft","username":"S","uuid":"u1",)"
                                     R"("added":1}],"active":"msa-u1"})");
    ASSERT_TRUE(credential_entry("msa:u1")->write("refresh"));
    ASSERT_TRUE(credential_entry("mc:u1")->write("9|tok"));
    ASSERT_TRUE(credential_entry("msa:other")->write("keep"));
    {
        // The braces release the lock held by lock_token_cache before remove_account runs.
        auto cache = lock_token_cache();
        cache_token(cache, "msa-u1", "tok", INT64_MAX);
    }
    auto s = remove_account("msa-u1");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->accounts.empty());
    EXPECT_EQ(creds->snapshot(), (std::map<std::string, std::string>{{"msa:other", "keep"}}));
    // The token is gone even when asked at time 0, although it was cached with an INT64_MAX
    // expiry.
    EXPECT_FALSE(cached_token("msa-u1", 0));
    // The rewritten file is pretty-printed with two-space indent and an explicit null active.
    EXPECT_EQ(pbtest::read_file(store_path()), "{\n  \"accounts\": [],\n  \"active\": null\n}");
}

TEST_F(AccountsTest, RemoveIgnoresCredentialFailures) {
    pbtest::write_file(store_path(), R"({"accounts":[{"id":"msa-u1","kind":"microsoft","username":"S","uuid":"u1",)"
                                     R"("added":1}],"active":null})");
    // Injected failures on opening the msa entry and deleting the mc entry must not stop the
    // account from being removed from the store.
    creds->fail_on("open", "msa:u1");
    creds->fail_on("remove", "mc:u1");
    auto s = remove_account("msa-u1");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_TRUE(load_store().accounts.empty());
}

TEST_F(AccountsTest, ConcurrentWritersLoseNoAccount) {
    std::vector<std::thread> threads;
    // Eight distinct names added at once; all eight surviving shows that the store's
    // read-modify-write is serialized across threads.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] { (void)add_offline_account("Player" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_store().accounts.size(), 8u);
}

namespace {
// Records what accounts.json held when a credential was deleted.
class WatchingStore : public pb::platform::MemoryCredentialStore {
public:
    std::vector<std::string> files_at_remove;
    // Snapshots accounts.json at each delete before passing the call on.
    Status remove(const std::string& service, const std::string& user) override {
        files_at_remove.push_back(pbtest::read_file(store_path()));
        return MemoryCredentialStore::remove(service, user);
    }
};
} // namespace

TEST_F(AccountsTest, RemovalSavesTheStoreBeforeDeletingCredentials) {
    auto watching = std::make_shared<WatchingStore>();
    pb::platform::set_credential_store(watching);
    pbtest::write_file(store_path(), R"({"accounts":[{"id":"msa-u1","kind":"microsoft","username":"S","uuid":"u1",)"
                                     R"("added":1}],"active":"msa-u1"})");
    ASSERT_TRUE(remove_account("msa-u1"));
    // Both deletes saw a file that no longer names the account, so the store is saved first and an
    // interrupted removal cannot leave the account listed with its credentials gone.
    ASSERT_EQ(watching->files_at_remove.size(), 2u); // msa: and mc:
    for (const auto& text : watching->files_at_remove) EXPECT_EQ(text.find("msa-u1"), std::string::npos);
}
