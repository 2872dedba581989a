/*
 * Tests the device-code sign-in: begin_device_code, which asks for a code, and poll_device_code,
 * which asks for the token until it arrives, is refused or the code expires. DeviceCodeTest sends
 * requests to the local server and queues token-endpoint replies through `answers`. FakeClock
 * stands in for time, so each wait is recorded as a number of seconds and no real sleeping
 * happens. The tests pin the request bodies, the error texts, how slow_down grows the interval,
 * and the rule that a wait never runs past the code's expiry.
 */
#include "accounts/device_code.hpp"
#include "accounts/secrets.hpp"
#include "accounts_support.hpp"

using namespace pb;
using namespace pb::accounts;
using pbtest::AccountsTest;
using pbtest::HttpRequest;
using pbtest::Reply;
using namespace std::chrono;

namespace {

// A clock that only moves when the poll loop sleeps.
struct FakeClock {
    steady_clock::time_point t{};
    std::vector<int64_t> sleeps;
    // Both lambdas capture `this`, so the FakeClock must outlive every poll that uses the returned
    // clock.
    PollClock clock() {
        return PollClock{[this] { return t; },
                         [this](seconds s) {
                             sleeps.push_back(s.count());
                             // Time moves only by each requested sleep, so `t` is the sum of all
                             // waits so far.
                             t += s;
                         }};
    }
};

DeviceCode code(uint64_t expires_in, uint64_t interval) {
    return DeviceCode{"dev-code", "ABCD", "https://microsoft.com/link", expires_in, interval, ""};
}

} // namespace

class DeviceCodeTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        use(fake.server);
    }
    // After the last reply is used it repeats, so one pending reply keeps answering for every
    // later poll; the list needs at least one entry.
    void answers(std::vector<std::pair<int, std::string>> replies) {
        auto queue = std::make_shared<std::vector<std::pair<int, std::string>>>(std::move(replies));
        auto next = std::make_shared<size_t>(0);
        fake.server.route("POST", "/consumers/oauth2/v2.0/token", [queue, next](const HttpRequest&) {
            auto& r = (*queue)[std::min(*next, queue->size() - 1)];
            ++*next;
            return Reply::json(r.second, r.first);
        });
    }
    pbtest::FakeServices fake;
    FakeClock clk;
};

TEST_F(DeviceCodeTest, BeginNeedsAClientIdAndSendsItUntrimmed) {
    // A blank ID is refused before any request is sent.
    auto r = begin_device_code("   ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Microsoft sign-in needs an Azure application (client) ID. Add it in Settings > Accounts.");
    EXPECT_TRUE(fake.server.requests().empty());
    fake.server.route("POST", "/consumers/oauth2/v2.0/devicecode", [](const HttpRequest&) {
        // The unknown "x" field is ignored and the missing message becomes "".
        return Reply::json(R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900,"interval":5,"x":1})");
    });
    auto c = begin_device_code(" id ");
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(json::compact(device_code_to_json(*c)),
              R"({"device_code":"d","user_code":"U","verification_uri":"https://v","expires_in":900,"interval":5,"message":""})");
    // The ID goes out untrimmed, with its spaces form-encoded as '+'.
    EXPECT_EQ(fake.server.requests()[0].body, "client_id=+id+&scope=XboxLive.signin+offline_access");
}

TEST_F(DeviceCodeTest, BeginErrors) {
    struct Case {
        int status;
        const char* body;
        const char* error;
    } cases[] = {
        {400, R"({"error_description":"AADSTS700016: bad app"})", "Microsoft refused the request: AADSTS700016: bad app"},
        {400, R"({"error":"x"})", "Microsoft refused the request: unknown error"},
        {200, R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":-1,"interval":5})",
         "invalid value: integer `-1`, expected u64 for field `expires_in`"},
        {200, R"({"user_code":"U"})", "missing field `device_code`"},
    };
    for (const auto& c : cases) {
        fake.server.route("POST", "/consumers/oauth2/v2.0/devicecode",
                          [c](const HttpRequest&) { return Reply::json(c.body, c.status); });
        auto r = begin_device_code("id");
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
}

TEST_F(DeviceCodeTest, PollsUntilTheTokenArrives) {
    answers({{400, R"({"error":"authorization_pending"})"},
             {400, R"({"error":"slow_down"})"},
             {400, R"({"error":"slow_down"})"},
             {200, R"({"access_token":"a","refresh_token":"r"})"}});
    auto t = poll_device_code(code(900, 0), "cid", clk.clock());
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->refresh_token.value_or(""), "r");
    // The poll waits before each request. An interval of 0 is raised to 1, and each slow_down adds
    // 5, giving waits of 1, 1, 1+5 = 6 and 6+5 = 11 before the four requests.
    EXPECT_EQ(clk.sleeps, (std::vector<int64_t>{1, 1, 6, 11}));
    EXPECT_EQ(fake.server.requests()[0].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=cid&device_code=dev-code");
}

TEST_F(DeviceCodeTest, PollEndings) {
    struct Case {
        std::string reply;
        int status;
        std::string error;
    } cases[] = {
        {R"({"error":"authorization_declined"})", 400, "Sign-in was cancelled."},
        {R"({"error":"expired_token"})", 400, "The sign-in code expired. Please try again."},
        {R"({"error":"bad_verification_code","error_description":"nope"})", 400,
         "Microsoft sign-in failed: bad_verification_code nope"},
        {R"({})", 400, "Microsoft sign-in failed:  "},
        {R"({"refresh_token":"r"})", 200, "missing field `access_token`"},
    };
    for (const auto& c : cases) {
        answers({{c.status, c.reply}});
        auto t = poll_device_code(code(900, 5), "cid", clk.clock());
        ASSERT_FALSE(t) << c.reply;
        EXPECT_EQ(t.error().to_string(), c.error);
    }
}

TEST_F(DeviceCodeTest, DeadlineIsCheckedAtTheStartOfEachTurn) {
    answers({{400, R"({"error":"authorization_pending"})"}});
    auto t = poll_device_code(code(10, 4), "cid", clk.clock());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().to_string(), "The sign-in code expired. Please try again.");
    // With expiry 10 and interval 4 the last wait is cut to 2, so one poll falls exactly at the
    // expiry; the expiry is reported only at the start of the next turn.
    EXPECT_EQ(fake.server.count("/consumers/oauth2/v2.0/token"), 3u); // at 4, 8 and, at the expiry, 10 seconds
}

// The interval comes from the sign-in service: one far longer than the code's
// life never keeps the answer past the expiry.
TEST_F(DeviceCodeTest, NeverWaitsPastTheExpiry) {
    struct Case {
        uint64_t expires_in, interval;
        std::vector<int64_t> sleeps;
    } cases[] = {
        {2, 100000, {2}},
        {10, 4, {4, 4, 2}},
        {0, 5, {0}},
    };
    for (const auto& c : cases) {
        answers({{400, R"({"error":"authorization_pending"})"}});
        FakeClock fresh;
        auto t = poll_device_code(code(c.expires_in, c.interval), "cid", fresh.clock());
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().to_string(), "The sign-in code expired. Please try again.");
        EXPECT_EQ(fresh.sleeps, c.sleeps) << c.expires_in << "/" << c.interval;
    }
}

TEST_F(DeviceCodeTest, HugeLifetimeMeansNoDeadline) {
    answers({{400, R"({"error":"authorization_pending"})"}, {200, R"({"access_token":"a"})"}});
    // Adding the lifetime to a clock this close to its maximum must not overflow; with UINT64_MAX
    // there is no deadline. The sleep does nothing, so the time stays fixed.
    clk.t = steady_clock::time_point::max() - seconds(5);
    auto t = poll_device_code(code(UINT64_MAX, 1), "cid", PollClock{[this] { return clk.t; }, [](seconds) {}});
    ASSERT_TRUE(t) << t.error().to_string();
}
