/*
 * Tests the browser-window sign-in in three layers: decide_navigation, which classifies each
 * address the window is about to visit; the authorize address and its random state; and
 * login_with_window, driven by ScriptedWindow instead of a real window. LoginTest installs a fake
 * HTTP server with the token chain routed and a scripted host. Each test sets window->script,
 * which runs on its own thread and raises the same events a real window would: navigations, a load
 * failure or destruction. login_with_window waits until an outcome, a failure, destruction or its
 * timeout ends the sign-in.
 */
#include <thread>

#include "accounts/login.hpp"
#include "accounts/secrets.hpp"
#include "accounts_support.hpp"

using namespace pb;
using namespace pb::accounts;
using pbtest::AccountsTest;
using pbtest::HttpRequest;
using pbtest::Reply;

// Read row by row, only an https address on host login.live.com with path oauth20_desktop.srf and
// no user part counts as the redirect. Case and an explicit :443 do not matter. Lookalike hosts, a
// longer path, plain http or a user part are allowed and yield no outcome. A matching redirect is
// always blocked. A code beats an error, the query is decoded ("c%2B1+2" gives "c+1 2"), the last
// duplicate code wins, an empty code counts as missing, and a missing or different state rejects
// even a valid code.
TEST(LoginNavigation, DecisionTable) {
    const std::string R = "https://login.live.com/oauth20_desktop.srf";
    struct Case {
        std::string target;
        bool allow;
        // first is whether the outcome is a code, second the code or the message; nullopt means
        // the navigation is not the redirect at all.
        std::optional<std::pair<bool, std::string>> outcome;
    } cases[] = {
        {"https://login.live.com/oauth20_authorize.srf?client_id=x", true, std::nullopt},
        {"https://login.live.com/ppsecure/post.srf", true, std::nullopt},
        {"https://evil.example/oauth20_desktop.srf?code=c&state=S", true, std::nullopt},
        {"https://login.live.com.evil.example/oauth20_desktop.srf?code=c&state=S", true, std::nullopt},
        {"https://login.live.com/oauth20_desktop.srfX?code=c&state=S", true, std::nullopt},
        {"http://login.live.com/oauth20_desktop.srf?code=c&state=S", true, std::nullopt},
        {"https://user@login.live.com/oauth20_desktop.srf?code=c&state=S", true, std::nullopt},
        {R + "?code=M.C1_abc&state=S", false, std::pair{true, "M.C1_abc"}},
        {"https://LOGIN.live.com:443/oauth20_desktop.srf?code=c%2B1+2&state=S#frag", false, std::pair{true, "c+1 2"}},
        {R + "?code=c&error=access_denied&state=S", false, std::pair{true, "c"}},
        {R + "?code=&state=S", false, std::pair{false, "Microsoft did not return a sign-in code."}},
        {R + "?state=S", false, std::pair{false, "Microsoft did not return a sign-in code."}},
        {R + "?error=access_denied&state=S", false, std::pair{false, "Sign-in was cancelled."}},
        {R + "?error=server_error&state=S", false, std::pair{false, "Microsoft sign-in error: server_error "}},
        {R + "?error=x&error_description=Try+again%21&state=S", false, std::pair{false, "Microsoft sign-in error: x Try again!"}},
        {R + "?code=a&code=b&state=S", false, std::pair{true, "b"}},
        {R + "?code=c", false, std::pair{false, "The sign-in answer did not match this sign-in. Please try again."}},
        {R + "?code=c&state=T", false, std::pair{false, "The sign-in answer did not match this sign-in. Please try again."}},
    };
    for (const auto& c : cases) {
        auto d = decide_navigation(c.target, "S");
        EXPECT_EQ(d.allow, c.allow) << c.target;
        // ASSERT rather than EXPECT, so that d.outcome is never dereferenced below when it is
        // empty.
        ASSERT_EQ(d.outcome.has_value(), c.outcome.has_value()) << c.target;
        if (!c.outcome) continue;
        EXPECT_EQ(d.outcome->is_code, c.outcome->first) << c.target;
        EXPECT_EQ(d.outcome->text, c.outcome->second) << c.target;
    }
}

// state_of below relies on authorize_url putting the state last and unencoded, as the expected
// address shows.
TEST(LoginNavigation, AuthorizeAddressAndState) {
    auto s1 = random_state(), s2 = random_state();
    EXPECT_EQ(s1.size(), 32u);
    EXPECT_NE(s1, s2);
    EXPECT_EQ(authorize_url("abc"),
              "https://login.live.com/oauth20_authorize.srf?client_id=00000000402b5328&response_type=code"
              "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL"
              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&prompt=select_account&state=abc");
}

namespace {

// A window that plays a script of navigations on its own thread.
class ScriptedWindow : public SignInWindowHost {
public:
    // Receives the authorize address and its own copy of the events the login code handed to open.
    std::function<void(const std::string& url, SignInWindowEvents events)> script;
    // Atomic because close() is called from the login side while a script may be running on its
    // own thread.
    std::atomic<int> closes{0};
    std::vector<std::thread> threads;
    ~ScriptedWindow() override {
        // Joining here keeps every script thread from outliving the object whose script it runs.
        for (auto& t : threads) t.join();
    }
    Status open(const std::string& url, SignInWindowEvents events) override {
        // Captures url and events by value and returns success at once, so login_with_window
        // starts waiting while the script plays in parallel.
        threads.emplace_back([=, this] { script(url, events); });
        return {};
    }
    // Only counts; closing does not stop a script or raise on_destroyed.
    void close() override { ++closes; }
};

// Takes everything after "&state=": for "...&prompt=select_account&state=abc" it returns "abc",
// which the script echoes back so the redirect's state matches.
std::string state_of(const std::string& url) { return url.substr(url.find("&state=") + 7); }

} // namespace

class LoginTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        fake.route_chain();
        use(fake.server);
        window = std::make_shared<ScriptedWindow>();
        set_sign_in_window_host(window);
    }
    // The host is cleared before the window is dropped, so that window.reset() can release the
    // last reference and the destructor joins the script threads.
    void TearDown() override {
        set_sign_in_window_host(nullptr);
        window.reset();
        AccountsTest::TearDown();
    }
    pbtest::FakeServices fake;
    std::shared_ptr<ScriptedWindow> window;
};

TEST_F(LoginTest, RedirectWithCodeCompletesTheSignIn) {
    fake.server.route("POST", "/oauth20_token.srf", [](const HttpRequest&) {
        return Reply::json(R"({"access_token":"ms","refresh_token":"live-refresh"})");
    });
    // One intermediate page is allowed, then the redirect carrying the real state is blocked,
    // which makes login exchange THE-CODE at the routed token endpoint.
    window->script = [](const std::string& url, SignInWindowEvents w) {
        EXPECT_TRUE(w.on_navigation("https://login.live.com/ppsecure/post.srf"));
        EXPECT_FALSE(w.on_navigation("https://login.live.com/oauth20_desktop.srf?code=THE-CODE&state=" + state_of(url)));
        w.on_destroyed();
    };
    auto s = login_with_window();
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->accounts.back().auth.value_or(""), "live");
    EXPECT_EQ(fake.server.requests()[0].body,
              "client_id=00000000402b5328&code=THE-CODE&grant_type=authorization_code"
              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf"
              "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL");
    // The refresh token from the exchange is stored under the fake profile's id, not under
    // anything taken from the redirect.
    EXPECT_EQ(creds->snapshot()[msa_key(fake.profile_id)], "live-refresh");
    EXPECT_EQ(window->closes.load(), 2); // a window left from before, then this one
}

// Without a network the window's first page cannot load: the sign-in ends at
// once with the reason and the window goes, instead of a white page and a
// button that spins until the 900 s run out.
TEST_F(LoginTest, APageThatCannotLoadEndsTheSignInAndClosesTheWindow) {
    window->script = [](const std::string&, SignInWindowEvents w) {
        w.on_load_failed("Error resolving \u201clogin.live.com\u201d: Name or service not known");
        w.on_destroyed(); // the window going afterwards changes nothing
    };
    // The 20 s bound keeps the test short if the load failure were ignored and only the timeout
    // ended the sign-in.
    auto s = login_with_window(std::chrono::seconds(20));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(),
              "The Microsoft sign-in page could not be loaded (Error resolving \u201clogin.live.com\u201d: Name or "
              "service not known). Check your internet connection and try again.");
    EXPECT_EQ(window->closes.load(), 2); // a window left from before, then this one
    // No token request is made when the page never loaded.
    EXPECT_TRUE(fake.server.requests().empty());
}

TEST_F(LoginTest, EndingsWithoutACode) {
    // Destruction with no navigation ends the sign-in as a closed window.
    window->script = [](const std::string&, SignInWindowEvents w) { w.on_destroyed(); };
    EXPECT_EQ(login_with_window().error().to_string(), "Sign-in window was closed.");
    // No on_destroyed call here: the cancel outcome alone ends the sign-in.
    window->script = [](const std::string& url, SignInWindowEvents w) {
        w.on_navigation("https://login.live.com/oauth20_desktop.srf?error=access_denied&state=" + state_of(url));
    };
    EXPECT_EQ(login_with_window().error().to_string(), "Sign-in was cancelled.");
    // A script that raises nothing leaves only the 50 ms timeout to end the wait.
    window->script = [](const std::string&, SignInWindowEvents) {};
    EXPECT_EQ(login_with_window(std::chrono::milliseconds(50)).error().to_string(), "Sign-in timed out.");
    // The route is replaced, so a valid code is refused and the HTTP status is reported in the
    // message.
    fake.server.route("POST", "/oauth20_token.srf", [](const HttpRequest&) { return Reply::json("{}", 400); });
    window->script = [](const std::string& url, SignInWindowEvents w) {
        w.on_navigation("https://login.live.com/oauth20_desktop.srf?code=c&state=" + state_of(url));
    };
    EXPECT_EQ(login_with_window().error().to_string(), "Microsoft refused the sign-in code (HTTP 400). Please try again.");
    // With no host installed, login_with_window fails at once without opening anything.
    set_sign_in_window_host(nullptr);
    EXPECT_EQ(login_with_window().error().to_string(), "The sign-in window is not available in this program");
}
