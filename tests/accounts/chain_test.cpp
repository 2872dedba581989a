#include "accounts/chain.hpp"
#include "accounts_support.hpp"

using namespace pb;
using namespace pb::accounts;
using pbtest::AccountsTest;
using pbtest::HttpRequest;
using pbtest::Reply;

class ChainTest : public AccountsTest {
protected:
    // The base SetUp runs first because it clears the state these routes and the transport rely
    // on.
    void SetUp() override {
        AccountsTest::SetUp();
        fake.route_chain();
        use(fake.server);
    }
    // Success becomes "ok", so a table can compare success and failure as plain strings.
    std::string run_error() {
        auto r = sign_in_chain("ms-token");
        return r ? "ok" : r.error().to_string();
    }
    // Replaces the route for one method and path, and leaves the others as they were.
    void answer(const std::string& method, const std::string& path, std::string body, int status) {
        fake.server.route(method, path, [body, status](const HttpRequest&) { return Reply::json(body, status); });
    }
    pbtest::FakeServices fake;
};

TEST_F(ChainTest, SendsTheFourRequestsAndReadsTheProfile) {
    auto r = sign_in_chain("ms-token");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->access_token, "game-token-AAA");
    EXPECT_EQ(r->uuid, fake.profile_id);
    EXPECT_EQ(r->name, "Steve");
    // The profile gives an http URL; the chain returns it as https.
    EXPECT_EQ(r->skin_url.value_or(""), "https://textures.minecraft.net/texture/abc");
    EXPECT_EQ(r->xuid.value_or(""), "2535400000");
    EXPECT_EQ(r->expires_in, 86400);
    auto log = fake.server.requests();
    ASSERT_EQ(log.size(), 4u);
    // The recorded host may carry a port, so only the part before ':' is compared.
    EXPECT_EQ(log[0].host.substr(0, log[0].host.find(':')), "user.auth.xboxlive.com");
    EXPECT_EQ(log[0].body, R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-token","SiteName":"user.auth.xboxlive.com"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(log[0].header("accept"), "application/json");
    EXPECT_EQ(log[1].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    EXPECT_EQ(log[2].body, R"({"identityToken":"XBL3.0 x=uhs123;xsts-token"})");
    // The login request, unlike the two Xbox requests, does not ask for JSON.
    EXPECT_NE(log[2].header("accept"), "application/json");
    EXPECT_EQ(log[3].header("authorization"), "Bearer game-token-AAA");
}

TEST_F(ChainTest, RetriesXboxWithTheBareToken) {
    // This route refuses any body that carries the "d=" prefix, so the first attempt fails and a
    // success proves the retry sends the bare token.
    fake.server.route("POST", "/user/authenticate", [](const HttpRequest& r) {
        if (r.body.find("\"d=") != std::string::npos) return Reply::json("{}", 400);
        return Reply::json(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs123"}]}})");
    });
    EXPECT_EQ(run_error(), "ok");
    answer("POST", "/user/authenticate", "{}", 400);
    // When both attempts are refused, the error names the service's real address and status, not
    // the local server's.
    EXPECT_EQ(run_error(), "Xbox Live rejected the Microsoft token: POST https://user.auth.xboxlive.com/user/authenticate "
                           "failed: 400 Bad Request");
}

// The XErr codes are mapped to texts only on a 401: the same code with 403, a fractional code or a
// body that is not JSON gets the generic or HTTP message.
TEST_F(ChainTest, ErrorTable) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
        std::string error;
    } cases[] = {
        {"POST", "/user/authenticate", R"({"DisplayClaims":{}})", 200, "no Xbox token"},
        {"POST", "/user/authenticate", R"({"Token":"t"})", 200, "no user hash"},
        {"POST", "/xsts/authorize", R"({"XErr":2148916233})", 401,
         "This Microsoft account has no Xbox profile. Sign in once at https://www.minecraft.net to create one."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916235})", 401, "Xbox Live is not available in this account's country."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916236})", 401, "This account needs adult verification on the Xbox website."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916237})", 401, "This account needs adult verification on the Xbox website."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916238})", 401,
         "This is a child account. An adult must add it to a Microsoft family first."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916239})", 401, "Xbox security token was refused."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916236.5})", 401, "Xbox security token was refused."},
        {"POST", "/xsts/authorize", "not json", 401, "Xbox security token was refused."},
        {"POST", "/xsts/authorize", R"({"XErr":2148916233})", 403,
         "POST https://xsts.auth.xboxlive.com/xsts/authorize failed: 403 Forbidden"},
        {"POST", "/xsts/authorize", R"({"DisplayClaims":{}})", 200, "no XSTS token"},
        {"POST", "/authentication/login_with_xbox", "{}", 403,
         "Minecraft services rejected this app registration. New Azure apps must be approved by Mojang for the "
         "Minecraft API first."},
        {"POST", "/authentication/login_with_xbox", "{}", 429,
         "Mojang is limiting sign-ins right now (too many in a short time). Wait a minute and try again."},
        {"POST", "/authentication/login_with_xbox", "{}", 500,
         "Minecraft login failed: POST https://api.minecraftservices.com/authentication/login_with_xbox failed: 500 "
         "Internal Server Error"},
        {"POST", "/authentication/login_with_xbox", R"({"access_token":5})", 200, "no Minecraft token"},
        {"GET", "/minecraft/profile", "anything", 404, "This Microsoft account does not own Minecraft: Java Edition."},
        {"GET", "/minecraft/profile", R"({"name":"x"})", 200, "no profile id"},
        {"GET", "/minecraft/profile", R"({"id":"x"})", 200, "no profile name"},
    };
    for (const auto& c : cases) {
        // Routing the whole chain again first removes the previous case's override, so each case
        // breaks only the step it names.
        fake.route_chain();
        answer(c.method, c.path, c.body, c.status);
        EXPECT_EQ(run_error(), c.error) << c.path << " " << c.body;
    }
}

TEST_F(ChainTest, BadJsonIsADecodingErrorThatQuotesNothing) {
    // The body is cut short inside a string; the error must name the address and quote none of the
    // body.
    answer("GET", "/minecraft/profile", R"({"id":"secret-part)", 200);
    auto e = run_error();
    EXPECT_EQ(e.rfind("decoding https://api.minecraftservices.com/minecraft/profile: ", 0), 0u) << e;
    EXPECT_EQ(e.find("secret-part"), std::string::npos) << e;
}

// Only an integer that fits is taken as expires_in, even a negative one; a fractional value, a
// string, a value above int64 or a missing field gives 86400.
TEST_F(ChainTest, LifetimeAndOptionalParts) {
    struct Case {
        const char* login;
        int64_t lifetime;
    } cases[] = {
        {R"({"access_token":"t"})", 86400},
        {R"({"access_token":"t","expires_in":3600.5})", 86400},
        {R"({"access_token":"t","expires_in":-5})", -5},
        {R"({"access_token":"t","expires_in":18446744073709551615})", 86400},
        {R"({"access_token":"t","expires_in":"60"})", 86400},
    };
    for (const auto& c : cases) {
        answer("POST", "/authentication/login_with_xbox", c.login, 200);
        auto r = sign_in_chain("ms");
        ASSERT_TRUE(r) << c.login;
        EXPECT_EQ(r->expires_in, c.lifetime) << c.login;
    }
    // When XSTS answers without DisplayClaims the chain still succeeds, with no xuid.
    answer("POST", "/xsts/authorize", R"({"Token":"x"})", 200);
    auto r = sign_in_chain("ms");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->xuid);
}

TEST(ActiveSkin, FirstActiveSkinDecides) {
    struct Case {
        const char* profile;
        std::optional<std::string> url;
    } cases[] = {
        {R"({"skins":[{"state":"INACTIVE","url":"https://a"},{"state":"ACTIVE","url":"https://b"},{"state":"ACTIVE","url":"https://c"}]})", "https://b"},
        {R"({"skins":[{"state":"ACTIVE"},{"state":"ACTIVE","url":"https://c"}]})", std::nullopt},
        {R"({"skins":[{"state":"active","url":"https://c"}]})", std::nullopt},
        {R"({"skins":{}})", std::nullopt},
        {R"({"skins":[{"state":"ACTIVE","url":"http://x/http://y"}]})", "https://x/https://y"},
    };
    for (const auto& c : cases) EXPECT_EQ(active_skin_url(*json::parse_strict(c.profile)), c.url) << c.profile;
}
