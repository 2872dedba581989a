/*
 * Tests how a game session is obtained for an account, and complete_sign_in, which records a new
 * Microsoft account. An offline account needs no credential. A Microsoft account is served from
 * the in-memory token cache, then from its mc credential entry, and otherwise by refreshing with
 * the msa refresh token and running the fake token chain. After a refresh, the new refresh token,
 * the game token with its expiry and the profile's name and skin are written back. SessionTest
 * routes both refresh endpoints: the consumers endpoint returns a new refresh token,
 * oauth20_token.srf does not. The last tests check the error texts, concurrent refreshes and that
 * no token leaks into files, stderr, events or errors.
 */
#include <thread>

#include "accounts/device_code.hpp"
#include "accounts/secrets.hpp"
#include "accounts/session.hpp"
#include "accounts/store.hpp"
#include "accounts_support.hpp"
#include "core/events.hpp"
#include "core/fs.hpp"

using namespace pb;
using namespace pb::accounts;
using pbtest::AccountsTest;
using pbtest::HttpRequest;
using pbtest::Reply;

namespace {
const std::string kUuid = "0123456789abcdef0123456789abcdef";
// The store id is "msa-" plus the same UUID that msa_key and mc_key are built from, so store
// entries and credentials line up.
const std::string kId = "msa-" + kUuid;

// Writes one Microsoft account named OldName with xuid x1. An ASSERT failure inside this void
// helper only returns from the helper, so callers keep running.
void store_microsoft(const char* auth = nullptr) {
    AccountStore s;
    Account a{kId, "microsoft", "OldName", kUuid, "x1", std::nullopt, 1, std::nullopt};
    if (auth) a.auth = auth;
    s.accounts.push_back(a);
    ASSERT_TRUE(save_store(s));
}
} // namespace

class SessionTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        fake.route_chain();
        use(fake.server);
        fake.server.route("POST", "/consumers/oauth2/v2.0/token", [](const HttpRequest&) {
            return Reply::json(R"({"access_token":"ms-new","refresh_token":"refresh-NEW"})");
        });
        fake.server.route("POST", "/oauth20_token.srf", [](const HttpRequest&) {
            return Reply::json(R"({"access_token":"ms-new"})");
        });
    }
    pbtest::FakeServices fake;
};

TEST_F(SessionTest, OfflineAndUnknownAccounts) {
    // An empty account id is refused before any lookup.
    auto r = session_for("", "cid");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Select an account first");
    pbtest::write_file(store_path(), R"({"accounts":[{"id":"offline-u","kind":"offline","username":"Al","uuid":"u","added":1}]})");
    // An offline account gets "0" tokens and the legacy user type without a client id and without
    // touching the credential store.
    auto s = session_for("offline-u", "");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->access_token, "0");
    EXPECT_EQ(s->user_type, "legacy");
    EXPECT_EQ(s->xuid, "0");
    EXPECT_EQ(creds->operations(), 0);
}

TEST_F(SessionTest, UsesTheCacheThenTheCredential) {
    store_microsoft();
    {
        auto cache = lock_token_cache();
        cache_token(cache, kId, "cached", fs::unix_now() + 100);
    }
    auto s = session_for(kId, "");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->access_token, "cached");
    EXPECT_EQ(s->username, "OldName");
    EXPECT_EQ(s->xuid, "x1");
    lock_token_cache()->clear();
    // The mc entry is "<expiry>|<token>", here with a leading "+". The value is split at the first
    // bar only, so the token keeps its own "|".
    ASSERT_TRUE(credential_entry(mc_key(kUuid))->write("+" + std::to_string(fs::unix_now() + 100) + "|tok|en"));
    s = session_for(kId, "");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->access_token, "tok|en");
    // A token read from the credential entry is put back into the cache, and no HTTP request is
    // made for either lookup.
    EXPECT_EQ(cached_token(kId, fs::unix_now()).value_or(""), "tok|en");
    EXPECT_TRUE(fake.server.requests().empty());
}

TEST_F(SessionTest, StaleTokensRefreshAndWriteEverythingBack) {
    store_microsoft();
    ASSERT_TRUE(credential_entry(msa_key(kUuid))->write("refresh-OLD"));
    // An expiry equal to now already counts as stale and forces a refresh.
    ASSERT_TRUE(credential_entry(mc_key(kUuid))->write(std::to_string(fs::unix_now()) + "|stale"));
    fake.profile_name = "NewName";
    auto s = session_for(kId, "cid");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->access_token, "game-token-AAA");
    EXPECT_EQ(s->username, "NewName");
    EXPECT_EQ(s->xuid, "2535400000");
    EXPECT_EQ(fake.server.requests()[0].body,
              "grant_type=refresh_token&client_id=cid&refresh_token=refresh-OLD&scope=XboxLive.signin+offline_access");
    auto secrets = creds->snapshot();
    EXPECT_EQ(secrets[msa_key(kUuid)], "refresh-NEW");
    auto mc = parse_mc_text(secrets[mc_key(kUuid)]);
    ASSERT_TRUE(mc);
    EXPECT_EQ(mc->second, "game-token-AAA");
    // The new mc entry's expiry must be within 5 s of now + 86400 - 300.
    EXPECT_NEAR(static_cast<double>(mc->first), static_cast<double>(fs::unix_now() + 86400 - 300), 5);
    auto stored = load_store();
    EXPECT_EQ(stored.accounts[0].username, "NewName");
    EXPECT_EQ(stored.accounts[0].skinUrl.value_or(""), "https://textures.minecraft.net/texture/abc");
}

TEST_F(SessionTest, LiveAccountsRefreshWithTheFixedClientId) {
    store_microsoft("live");
    ASSERT_TRUE(credential_entry(msa_key(kUuid))->write("refresh-OLD"));
    // With auth "live" the fixed client id and oauth20_token.srf are used, so the empty client id
    // argument does not matter.
    auto s = session_for(kId, "");
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(fake.server.requests()[0].path, "/oauth20_token.srf");
    EXPECT_EQ(fake.server.requests()[0].body,
              "grant_type=refresh_token&client_id=00000000402b5328&refresh_token=refresh-OLD"
              "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL"
              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf");
    EXPECT_EQ(creds->snapshot()[msa_key(kUuid)], "refresh-OLD"); // no new one returned
}

TEST_F(SessionTest, RefreshFailures) {
    store_microsoft();
    // A refresh without auth "live" and without a client id fails before any credential is read.
    auto r = session_for(kId, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "This account was added with an Azure app ID that is no longer set. Remove it "
                                     "and sign in with Microsoft again.");
    // With a client id but no stored refresh token, the credential store's own error is appended
    // after a colon.
    r = session_for(kId, "cid");
    EXPECT_EQ(r.error().to_string(), "Saved sign-in not found. Please sign in again.: No matching entry found in secure storage");
    ASSERT_TRUE(credential_entry(msa_key(kUuid))->write("refresh-OLD"));
    struct Case {
        int status;
        std::string error;
    } cases[] = {
        {400, "Your Microsoft session expired. Remove the account and sign in again."},
        {429, "Microsoft could not renew the sign-in right now (HTTP 429). Try again in a few minutes."},
        {503, "Microsoft could not renew the sign-in right now (HTTP 503). Try again in a few minutes."},
    };
    // 400 means the refresh token is dead; 429 and 503 are treated as passing and report the
    // status.
    for (const auto& c : cases) {
        fake.server.route("POST", "/consumers/oauth2/v2.0/token",
                          [c](const HttpRequest&) { return Reply::json(R"({"error":"x"})", c.status); });
        r = session_for(kId, "cid");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // Replaces the HTTP transport so every request fails; the error then names the method and the
    // refresh URL.
    pb::accounts::set_transport([](const net::Request&) -> Result<net::Response> { return Error("Couldn't connect to server"); });
    r = session_for(kId, "cid");
    EXPECT_EQ(r.error().to_string(),
              "Could not reach Microsoft to renew the sign-in. Check your connection and try again.: POST "
              "https://login.microsoftonline.com/consumers/oauth2/v2.0/token: Couldn't connect to server");
}

TEST_F(SessionTest, NewRefreshTokenIsKeptEvenWhenTheChainFails) {
    store_microsoft();
    ASSERT_TRUE(credential_entry(msa_key(kUuid))->write("refresh-OLD"));
    // The refresh succeeds but the profile lookup fails, which ends the chain before any game
    // token exists.
    fake.server.route("GET", "/minecraft/profile", [](const HttpRequest&) { return Reply::json("{}", 404); });
    auto r = session_for(kId, "cid");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "This Microsoft account does not own Minecraft: Java Edition.");
    auto secrets = creds->snapshot();
    // The rotated refresh token is still saved, while no mc entry, cached token or store change is
    // made.
    EXPECT_EQ(secrets[msa_key(kUuid)], "refresh-NEW");
    EXPECT_EQ(secrets.count(mc_key(kUuid)), 0u);
    EXPECT_FALSE(cached_token(kId, 0));
    EXPECT_EQ(load_store().accounts[0].username, "OldName");
}

TEST_F(SessionTest, TwoConcurrentSessionsRefreshOnce) {
    store_microsoft();
    ASSERT_TRUE(credential_entry(msa_key(kUuid))->write("refresh-OLD"));
    // Both start as errors, so the ASSERT below fails if a thread never assigns its result.
    Result<GameSession> a = Error("unset"), b = Error("unset");
    std::thread t1([&] { a = session_for(kId, "cid"); });
    std::thread t2([&] { b = session_for(kId, "cid"); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->access_token, b->access_token);
    // One refresh and one profile call for two sessions: the second waits and reuses the first
    // one's result.
    EXPECT_EQ(fake.server.count("/consumers/oauth2/v2.0/token"), 1u);
    EXPECT_EQ(fake.server.count("/minecraft/profile"), 1u);
}

class CompleteSignInTest : public SessionTest {};

TEST_F(CompleteSignInTest, StoresTheAccountTheRefreshTokenAndTheGameToken) {
    // The store holds the same Microsoft id twice around an offline account. complete_sign_in
    // leaves a single entry for it, after the offline one, and makes it active.
    pbtest::write_file(store_path(),
                       R"({"accounts":[{"id":"msa-0123456789abcdef0123456789abcdef","kind":"microsoft","username":"A","uuid":"u","added":1},)"
                       R"({"id":"offline-x","kind":"offline","username":"B","uuid":"x","added":2},)"
                       R"({"id":"msa-0123456789abcdef0123456789abcdef","kind":"microsoft","username":"C","uuid":"u","added":3}],"active":"offline-x"})");
    auto s = complete_sign_in(MsToken{"ms", "refresh-1"}, std::string("live"));
    ASSERT_TRUE(s) << s.error().to_string();
    ASSERT_EQ(s->accounts.size(), 2u);
    EXPECT_EQ(s->accounts[0].id, "offline-x");
    const auto& a = s->accounts[1];
    EXPECT_EQ(a.id, kId);
    EXPECT_EQ(a.username, "Steve");
    EXPECT_EQ(a.auth.value_or(""), "live");
    EXPECT_EQ(a.xuid.value_or(""), "2535400000");
    EXPECT_EQ(s->active.value_or(""), kId);
    // Only the refresh token goes to the credential store here; the game token is found in the
    // cache.
    EXPECT_EQ(creds->snapshot(), (std::map<std::string, std::string>{{msa_key(kUuid), "refresh-1"}}));
    EXPECT_EQ(cached_token(kId, fs::unix_now()).value_or(""), "game-token-AAA");
    s = complete_sign_in(MsToken{"ms", "refresh-2"}, std::nullopt);
    // Signing in again without auth clears the "live" mark on the existing entry.
    EXPECT_FALSE(s->accounts[1].auth);
}

TEST_F(CompleteSignInTest, FailuresWriteNothing) {
    // The profile was already fetched once before the missing refresh token stopped the sign-in.
    auto s = complete_sign_in(MsToken{"ms", std::nullopt}, std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), "Microsoft did not return a refresh token");
    EXPECT_EQ(fake.server.count("/minecraft/profile"), 1u);
    // When the refresh token cannot be saved, neither the store file nor the token cache is
    // written.
    creds->fail_on("write", msa_key(kUuid));
    s = complete_sign_in(MsToken{"ms", "r"}, std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(),
              "could not save the sign-in to the system credential store: Platform secure storage failure: test "
              "failure (write)");
    EXPECT_FALSE(std::filesystem::exists(store_path()));
    EXPECT_FALSE(cached_token(kId, 0));
}

namespace {
// Gathers every emitted event name and compact payload into one string; the mutex guards it
// because events may come from any thread.
struct EventLog : events::EventSink {
    std::mutex m;
    std::string all;
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(m);
        all += std::string(event) + json::compact(payload);
    }
};
} // namespace

TEST_F(CompleteSignInTest, NoTokenReachesAFileStderrAnEventOrAnErrorText) {
    // Static so the sink outlives this test body, since it is installed as the global event
    // handle.
    static EventLog events;
    events::set_app_handle(&events);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(complete_sign_in(MsToken{"ms-access", fake.refresh_token}, std::nullopt));
    lock_token_cache()->clear();
    std::filesystem::remove_all(pbtest::accounts_home() / "never");
    // An expiry of 1 is long past, so session_for must refresh and handle fresh tokens a second
    // time.
    ASSERT_TRUE(credential_entry(mc_key(kUuid))->write("1|old"));
    ASSERT_TRUE(session_for(kId, "cid"));
    std::string files = pbtest::data_root_text();
    std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& secret : {fake.game_token, fake.refresh_token, std::string("refresh-NEW"), std::string("ms-new")}) {
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
        std::lock_guard g(events.m);
        EXPECT_EQ(events.all.find(secret), std::string::npos) << secret;
    }
    // Failures that see the tokens do not repeat them.
    fake.server.route("POST", "/authentication/login_with_xbox",
                      [](const HttpRequest& r) { return Reply::json(r.body.substr(0, 30), 200); });
    lock_token_cache()->clear();
    ASSERT_TRUE(credential_entry(mc_key(kUuid))->write("1|old"));
    auto r = session_for(kId, "cid");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().find("xsts-token"), std::string::npos) << r.error().to_string();
}
