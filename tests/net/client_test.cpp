// The shared client against the loopback HTTPS server: scheme refusal, status
// texts, the error excerpt, redirects, request building and body caps.
#include <gtest/gtest.h>

#include "net/net.hpp"
#include "support/https_server.hpp"

using namespace pbtest;
namespace net = pb::net;

namespace {

class Client : public ::testing::Test {
protected:
    void SetUp() override { net::set_test_routing(server.routing()); }
    HttpsServer server;
};

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
    EXPECT_EQ(net::status_text(404), "404 Not Found");
    EXPECT_EQ(net::status_text(503), "503 Service Unavailable");
    EXPECT_EQ(net::status_text(200), "200 OK");
    EXPECT_EQ(net::status_text(418), "418 I'm a teapot");
    EXPECT_EQ(net::status_text(599), "599 <unknown status code>");
    EXPECT_EQ(net::status_text(299), "299 <unknown status code>");
}

TEST(FormEncode, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(net::form_encode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
}

TEST_F(Client, HttpIsRefusedWithoutAConnection) {
    auto r = net::get_text("http://piston-meta.mojang.com/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().at(0), "GET http://piston-meta.mojang.com/x");
    EXPECT_NE(r.error().to_string().find("http"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Client, GetTextAnswersTheBodyAndSendsTheUserAgent) {
    server.serve("/v1/news.json", "héllo");
    auto r = net::get_text("https://launchercontent.mojang.com/v1/news.json");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, "héllo");
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].host, "launchercontent.mojang.com");
    EXPECT_EQ(log[0].header("user-agent"), "Pebblehorn/1.0.1 (pebblehorn launcher)");
}

TEST_F(Client, GetTextFailureNamesTheStatusWithoutTheBody) {
    server.serve("/gone", "secret body");
    server.fault("/gone", Fault::status(404));
    auto r = net::get_text("https://example.test/gone");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "GET https://example.test/gone failed: 404 Not Found");
}

TEST_F(Client, StatusRangeBoundaries) {
    struct Case {
        int status;
        bool ok;
    };
    for (auto c : {Case{299, true}, Case{200, true}, Case{300, false}}) {
        std::string path = "/s" + std::to_string(c.status);
        server.route("GET", path, [c](const HttpRequest&) { return Reply::json("{}", c.status); });
        auto r = net::get_json("https://example.test" + path);
        EXPECT_EQ(bool(r), c.ok) << c.status;
        if (!c.ok) {
            EXPECT_EQ(r.error().to_string(),
                      "GET https://example.test" + path + " failed: " + net::status_text(c.status) + " {}");
        }
    }
    // libcurl reads a 1xx line as an interim answer, so 199 fails while reading.
    server.route("GET", "/s199", [](const HttpRequest&) { return Reply::json("{}", 199); });
    EXPECT_FALSE(net::get_json("https://example.test/s199"));
}

TEST_F(Client, JsonFailureQuotesTheFirst300Characters) {
    struct Case {
        std::string body;
        std::string expected_tail;
    };
    std::string ascii = repeat("abcdefghij", 100);       // 1,000 characters
    std::string wide = repeat("é€𝄞", 150);               // 450 characters, 2-4 bytes each
    std::vector<Case> cases = {
        {ascii, ascii.substr(0, 300)},
        {wide, repeat("é€𝄞", 100)},
        {"", ""},
        {"short", "short"},
        // A body that only repeats the status is not said twice.
        {"Not Found", ""},
        {"404 not found\n", ""},
        {"Not Found: no project with that id", "Not Found: no project with that id"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string path = "/e" + std::to_string(i);
        std::string body = cases[i].body;
        server.route("GET", path, [body](const HttpRequest&) { return Reply::text(body, 404); });
        auto r = net::get_json("https://api.modrinth.com" + path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "GET https://api.modrinth.com" + path + " failed: 404 Not Found " + cases[i].expected_tail);
    }
}

TEST(Excerpt, NeverSplitsACharacter) {
    EXPECT_EQ(net::excerpt("aé€𝄞b", 4), "aé€𝄞");
    EXPECT_EQ(net::excerpt("aé", 1), "a");
    EXPECT_EQ(net::excerpt("a\xff" "b", 2), "a\xEF\xBF\xBD");
}

TEST_F(Client, JsonThatDoesNotParseIsADecodingError) {
    server.serve("/bad.json", R"({"a":1,"a":2})", "application/json");
    server.serve("/good.json", R"({"b":[1,2],"a":"x"})", "application/json");
    auto bad = net::get_json("https://meta.fabricmc.net/bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain().at(0), "decoding https://meta.fabricmc.net/bad.json");
    EXPECT_GE(bad.error().chain().size(), 2u);
    auto good = net::get_json("https://meta.fabricmc.net/good.json");
    ASSERT_TRUE(good) << good.error().to_string();
    EXPECT_EQ(good->dump(), R"({"b":[1,2],"a":"x"})");
    auto value = net::get_json_value("https://meta.fabricmc.net/good.json");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"a":"x","b":[1,2]})");
}

TEST_F(Client, RecordReaderFailuresAreDecodingErrors) {
    server.serve("/r.json", R"({"id":5})", "application/json");
    auto reader = [](const pb::Json& v) { return pb::json::req_string(v, "id"); };
    auto r = net::get_json_as<std::string>("https://example.test/r.json", reader);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "decoding https://example.test/r.json: " + reader(pb::Json::parse(R"({"id":5})")).error().to_string());
}

TEST_F(Client, RedirectsAreFollowedOverHttpsOnly) {
    server.serve("/final", "done");
    server.fault("/start", Fault::redirect("https://cdn.modrinth.com/final"));
    auto ok = net::get_text("https://api.modrinth.com/start");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(*ok, "done");

    server.clear_log();
    server.fault("/start", Fault::redirect("http://cdn.modrinth.com/final"));
    auto refused = net::get_text("https://api.modrinth.com/start");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain().at(0), "GET https://api.modrinth.com/start");
    EXPECT_EQ(server.count("/final"), 0u);
}

TEST_F(Client, AtMostTenRedirects) {
    for (int i = 0; i <= 10; ++i)
        server.fault("/r" + std::to_string(i), Fault::redirect("https://example.test/r" + std::to_string(i + 1)));
    server.serve("/r11", "end");
    EXPECT_TRUE(net::get_text("https://example.test/r1")); // ten redirects
    auto r = net::get_text("https://example.test/r0");     // eleven
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("redirects"), std::string::npos) << r.error().to_string();
}

TEST_F(Client, SendBuildsMethodsHeadersBodiesAndForms) {
    server.route("POST", "/token", [](const HttpRequest&) { return Reply::json(R"({"t":1})"); });
    server.route("DELETE", "/skin", [](const HttpRequest&) { return Reply::text("", 204); });
    server.route("PUT", "/name", [](const HttpRequest&) { return Reply::json("{}", 200); });
    server.route("POST", "/upload", [](const HttpRequest&) { return Reply::json("{}", 200); });

    net::Request post{"POST", "https://login.live.com/token", {"Content-Type: application/x-www-form-urlencoded"},
                      "a=1&b=" + net::form_encode("x y"), {}, std::nullopt};
    auto r = net::send(post);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"t":1})");
    EXPECT_EQ(r->header("Content-Type"), "application/json");

    net::Request del{"DELETE", "https://api.minecraftservices.com/skin", {}, std::nullopt, {}, "tok123"};
    EXPECT_EQ(net::send(del)->status, 204);
    net::Request put{"PUT", "https://api.minecraftservices.com/name", {}, std::nullopt, {}, std::nullopt};
    EXPECT_EQ(net::send(put)->status, 200);
    net::Request up{"POST", "https://api.minecraftservices.com/upload", {}, std::nullopt,
                    {{"variant", "slim", "", ""}, {"file", "PNGDATA", "skin.png", "image/png"}}, "tok"};
    EXPECT_EQ(net::send(up)->status, 200);

    auto log = server.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].body, "a=1&b=x+y");
    EXPECT_EQ(log[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[1].method, "DELETE");
    EXPECT_EQ(log[1].header("authorization"), "Bearer tok123");
    EXPECT_EQ(log[2].method, "PUT");
    ASSERT_EQ(log[3].parts.size(), 2u);
    ASSERT_NE(log[3].part("file"), nullptr);
    EXPECT_EQ(log[3].part("file")->filename, "skin.png");
    EXPECT_EQ(log[3].part("file")->content_type, "image/png");
    EXPECT_EQ(log[3].part("file")->content, "PNGDATA");
    EXPECT_EQ(log[3].part("variant")->content, "slim");
    EXPECT_EQ(log[3].header("authorization"), "Bearer tok");
}

TEST_F(Client, AnyStatusIsReturnedBySend) {
    server.fault("/busy", Fault::status(503));
    auto r = net::send({"GET", "https://example.test/busy", {}, std::nullopt, {}, std::nullopt});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "fault");
}

TEST_F(Client, OversizedTextBodiesFailClearly) {
    server.serve("/huge", std::string(net::MAX_TEXT_BODY + 1, 'x'));
    auto r = net::get_text("https://example.test/huge");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "response body of https://example.test/huge is larger than 64 MiB");
    auto j = net::get_json("https://example.test/huge");
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().to_string(),
              "decoding https://example.test/huge: response body of https://example.test/huge is larger than 64 MiB");
}

// A body cut short: bare in get_text, under "decoding" in get_json, and an
// empty excerpt when the status already failed.
TEST_F(Client, BodyReadFailures) {
    server.serve("/cut", std::string(5000, 'c'));
    server.fault("/cut", Fault::cut());
    auto text = net::get_text("https://example.test/cut");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().chain().size(), 1u) << text.error().to_string();
    auto json = net::get_json("https://example.test/cut");
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().chain().at(0), "decoding https://example.test/cut");
    server.route("GET", "/cut404", [](const HttpRequest&) { return Reply::text(std::string(5000, 'd'), 404); });
    server.fault("/cut404", Fault::cut());
    auto failed = net::get_json("https://example.test/cut404");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "GET https://example.test/cut404 failed: 404 Not Found ");
}

// A single request under the slowest speed ends after the stall time, not
// after the five-minute limit.
TEST_F(Client, ATricklingAnswerFailsAtTheSlowestSpeed) {
    auto routing = server.routing();
    routing.stall_seconds = 1;
    routing.low_speed_bytes = 1024;
    net::set_test_routing(routing);
    server.serve("/slow", std::string(4000, 's'));
    server.fault("/slow", Fault::trickle(3, std::chrono::milliseconds(200)));
    auto text = net::get_text("https://example.test/slow");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "the server sent less than 1024 bytes a second for 1 seconds");
}

// The slowest speed counts the bytes of the whole last window: neither a
// steady trickle just under it nor bursts that each look fast (each
// keeps libcurl's own check, which looks at its last five seconds, happy)
// hold a request. The window is made short for the test; bursts need one
// longer than those five seconds.
TEST_F(Client, JustUnderTheSlowestSpeedOrInBurstsFails) {
    struct Case {
        const char* name;
        long seconds;
        Fault server;
        size_t body;
    };
    const Case cases[] = {
        {"steady, one byte a second under", 2, Fault::bursts(1023, std::chrono::milliseconds(1000)), 20 * 1023},
        {"a burst every window", 6, Fault::bursts(6000, std::chrono::milliseconds(6000)), 3 * 6000},
    };
    for (const auto& c : cases) {
        auto routing = server.routing();
        routing.stall_seconds = c.seconds;
        routing.low_speed_bytes = 1024;
        net::set_test_routing(routing);
        server.serve("/slow", std::string(c.body, 's'));
        server.fault("/slow", c.server);
        auto text = net::get_text("https://example.test/slow");
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error().to_string(), "the server sent less than 1024 bytes a second for " +
                                                std::to_string(c.seconds) + " seconds")
            << c.name;
    }
}

// The slowest speed counts from the request on: a connection whose TLS
// handshake takes longer than the window, then a fast answer, is not stopped.
// The window is made short for the test.
TEST_F(Client, ASlowHandshakeDoesNotCountAgainstTheSlowestSpeed) {
    HttpsServer::Options options;
    options.handshake_delay = std::chrono::milliseconds(2500);
    HttpsServer late(options);
    auto routing = late.routing();
    routing.stall_seconds = 1;
    routing.low_speed_bytes = 1024;
    net::set_test_routing(routing);
    const std::string body(64 * 1024, 'l');
    late.serve("/late", body);
    auto text = net::get_text("https://example.test/late");
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, body);
}

// Just above the slowest speed, 520 bytes at +300 and +600 ms of every second
// (1040 a second): whichever window is looked at holds six steps, and the
// request is never stopped. The window is made short for the test.
TEST_F(Client, JustAboveTheSlowestSpeedIsNeverStopped) {
    using std::chrono::milliseconds;
    auto routing = server.routing();
    routing.stall_seconds = 3;
    routing.low_speed_bytes = 1024;
    net::set_test_routing(routing);
    const std::string body(520 * 10, 's'); // five seconds
    server.serve("/steady", body);
    server.fault("/steady", Fault::paced(520, {milliseconds(300), milliseconds(600)}, milliseconds(1000)));
    auto text = net::get_text("https://example.test/steady");
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, body);
}

// What the server reads counts as much as what it sends: a long upload that
// it reads slowly, though above the slowest speed, is not taken for a server
// that sent nothing. The window is made short for the test, and the upload
// lasts longer: 10 MiB read at 2 MiB a second. The client's own send buffer
// (some 2.5 MiB on the loopback) takes the start at once and holds the end
// for about a second, less than the window. Under Wine the loopback moves
// about 200 KiB a second: 3 MiB last as long.
TEST_F(Client, AnUploadReadSlowlyAboveTheSlowestSpeedSucceeds) {
    HttpsServer::Options options;
    options.slow_reads = {{"/report", 2u << 20}};
    HttpsServer slow(options);
    auto routing = slow.routing();
    routing.stall_seconds = 3;
    net::set_test_routing(routing);
    slow.route("POST", "/report", [](const HttpRequest&) { return Reply::json("{}"); });
#ifdef _WIN32
    const std::string report(3u << 20, 'r');
#else
    const std::string report(10u << 20, 'r');
#endif
    auto r = net::send({"POST", "https://api.example.test/report", {"Content-Type: text/plain"}, report, {}, std::nullopt});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(slow.requests().size(), 1u);
    EXPECT_EQ(slow.requests()[0].body.size(), report.size());
}

TEST_F(Client, UntrustedCertificatesAreRefused) {
    net::set_test_routing({"", server.routing().connect_to});
    auto r = net::get_text("https://example.test/x");
    net::set_test_routing(server.routing());
    ASSERT_FALSE(r);
    EXPECT_TRUE(server.requests().empty());
}
