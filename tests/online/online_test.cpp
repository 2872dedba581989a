// News, announcements and support reports through the windowless host, against
// a local HTTPS server standing in for Mojang's content host and the backend.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "net/net.hpp"
#include "net/url.hpp"
#include "online/online.hpp"
#include "settings/settings.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace {

using pb::Json;


void write_backend_url(const pbtest::TempDir& home, const std::string& url) {
    pb::Settings s;
    s.backendUrl = url;
    pbtest::write_file(home / "settings.json", pb::json::pretty(pb::settings::to_json(s)));
}

Json report(const std::string& title = "Crash on start") {
    return Json{{"category", "bug"},       {"title", title},     {"message", "It crashes"},
                {"contact", "me@example"}, {"username", "Steve"}, {"launcherVersion", "1.0.1"},
                {"os", "Linux x86_64"},    {"instance", "Demo (1.21.1, fabric)"}};
}

const char* kNewsPath = "/v2/javaPatchNotes.json";

} // namespace

TEST(BackendUrlRule, ParsesTheAddress) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.pebblehorn.app/v1/support", true},
        {"https://backend.example.test:8443/v1/x", true},
        {"http://localhost/v1/support", true},
        {"http://localhost:8080/v1/support", true},
        {"http://127.0.0.1:3000/v1/announcements", true},
        {"http://user@localhost:8080/v1", true},
        {"http://localhost.attacker.example/v1/support", false}, // a longer host name
        {"http://localhost:8080@attacker.example/v1", false},    // the host is after "@"
        {"http://127.0.0.1.nip.io/v1", false},
        {"http://example.org/v1", false},
        {"ftp://localhost/v1", false},
        {"HTTPS://api.pebblehorn.app/v1", false}, // the scheme is written exactly
        {"/v1/support", false},                   // what a backendUrl of slashes leaves
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::is_allowed_backend_url(c.url), c.allowed) << c.url;
}

TEST(OnlineRunner, NewsIsTheDocumentOrAnErrorChain) {
    pbtest::HttpsServer server;
    server.serve(kNewsPath, R"({"version":1,"entries":[{"title":"Minecraft 1.21.5","id":"b"}]})", "application/json");
    pbtest::TempDir home;
    auto ok = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "minecraft_news");
    EXPECT_EQ(pb::json::compact(ok["ok"]), R"({"entries":[{"id":"b","title":"Minecraft 1.21.5"}],"version":1})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].host, "launchercontent.mojang.com");

    const std::string url = std::string("https://launchercontent.mojang.com") + kNewsPath;
    server.fault(kNewsPath, pbtest::Fault::status(503));
    EXPECT_EQ(pbtest::call_cmd({home.path(), server.runner_args(), {}}, "minecraft_news")["err"],
              "GET " + url + " failed: 503 Service Unavailable fault");
    server.clear_fault(kNewsPath);
    server.serve(kNewsPath, "<html>down</html>", "text/html");
    std::string err = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "minecraft_news")["err"];
    EXPECT_EQ(err.rfind("decoding " + url + ": ", 0), 0u) << err;
}

TEST(OnlineRunner, AnnouncementsHandOnAnyJsonWhateverTheStatus) {
    pbtest::HttpsServer server;
    pbtest::TempDir home;
    write_backend_url(home, "  https://backend.example.test//  ");
    server.route("GET", "/v1/announcements", [](const pbtest::HttpRequest&) {
        return pbtest::Reply::json(R"({"announcements":[{"id":"a1","title":"Hello","body":"**New** cape"}]})");
    });
    auto ok = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "pebblehorn_announcements");
    EXPECT_EQ(pb::json::compact(ok["ok"]), R"({"announcements":[{"body":"**New** cape","id":"a1","title":"Hello"}]})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].host, "backend.example.test");
    EXPECT_EQ(server.requests()[0].header("user-agent"), pb::net::USER_AGENT);

    server.route("GET", "/v1/announcements", [](const pbtest::HttpRequest&) {
        return pbtest::Reply::json(R"({"error":"no such page"})", 404);
    });
    EXPECT_EQ(pb::json::compact(pbtest::call_cmd({home.path(), server.runner_args(), {}}, "pebblehorn_announcements")["ok"]),
              R"({"error":"no such page"})");
    server.route("GET", "/v1/announcements", [](const pbtest::HttpRequest&) { return pbtest::Reply::text("oops", 502); });
    std::string err = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "pebblehorn_announcements")["err"];
    EXPECT_EQ(err.rfind("error decoding response body: ", 0), 0u) << err;
}

TEST(OnlineRunner, BackendAddressesOutsideTheRuleAreRefusedBeforeAnyRequest) {
    pbtest::HttpsServer server;
    for (const char* url : {"http://localhost.attacker.example", "http://example.org", "///", "ftp://localhost"}) {
        pbtest::TempDir home;
        write_backend_url(home, url);
        auto run = pbtest::run_cmd({home.path(), server.runner_args(), {}},
                                   {pbtest::invocation(1, "pebblehorn_announcements"), pbtest::invocation(2, "send_support", {{"report", report()}})});
        ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
        EXPECT_EQ((*run.reply(1))["err"], "Backend URL must use HTTPS (or localhost during development)") << url;
        EXPECT_EQ((*run.reply(2))["err"], "Backend URL must use HTTPS") << url;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(OnlineRunner, SupportReportsAnswerTheReferenceOrTheBackendsText) {
    pbtest::HttpsServer server;
    pbtest::TempDir home;
    write_backend_url(home, "https://backend.example.test");
    struct Case {
        int status;
        const char* body;
        const char* key; // "ok" or "err"
        const char* answer;
    } cases[] = {
        {200, R"({"id":"R-1042"})", "ok", "R-1042"},
        {201, R"({"id":5})", "ok", "SENT"},
        {200, "thanks!", "ok", "SENT"},
        {500, R"({"error":"Too many reports, slow down"})", "err", "Too many reports, slow down"},
        {500, "Internal error", "err", "Could not send report"},
        {400, R"({"error":7})", "err", "Could not send report"},
    };
    for (const auto& c : cases) {
        server.route("POST", "/v1/support", [&c](const pbtest::HttpRequest&) {
            return pbtest::Reply{c.status, c.body, "application/json", {}, nullptr};
        });
        Json extra = report();
        extra["unused"] = true; // keys beyond the eight are ignored
        auto reply = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "send_support", {{"report", extra}});
        EXPECT_EQ(reply[c.key], c.answer) << c.status << " " << c.body;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body,
              R"({"category":"bug","title":"Crash on start","message":"It crashes","contact":"me@example",)"
              R"j("username":"Steve","launcherVersion":"1.0.1","os":"Linux x86_64","instance":"Demo (1.21.1, fabric)"})j");
}

TEST(OnlineRunner, ABadReportIsRefusedBeforeAnythingIsSent) {
    pbtest::HttpsServer server;
    pbtest::TempDir home;
    write_backend_url(home, "https://backend.example.test");
    Json missing = report();
    missing.erase("instance");
    Json wrong = report();
    wrong["title"] = 3;
    auto run = pbtest::run_cmd({home.path(), server.runner_args(), {}},
                               {pbtest::invocation(1, "send_support", {{"report", missing}}), pbtest::invocation(2, "send_support", {{"report", wrong}}),
                                pbtest::invocation(3, "send_support")});
    ASSERT_NE(run.reply(3), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["err"], "invalid args `report` for command `send_support`: missing field `instance`");
    EXPECT_EQ((*run.reply(2))["err"],
              "invalid args `report` for command `send_support`: invalid type: integer `3`, expected a string for field `title`");
    std::string err = (*run.reply(3))["err"];
    EXPECT_NE(err.find("missing required key report"), std::string::npos) << err;
    EXPECT_TRUE(server.requests().empty());
}

TEST(OnlineRunner, AnUnreachableBackendIsSaidSo) {
    int closed_port;
    {
        pbtest::HttpsServer gone;
        closed_port = gone.port();
    }
    pbtest::HttpsServer server; // only for its CA file
    pbtest::TempDir home;
    write_backend_url(home, "https://backend.example.test");
    std::vector<std::string> args = {"--ca", server.ca_file().string(), "--connect-to",
                                     "::127.0.0.1:" + std::to_string(closed_port)};
    auto run = pbtest::run_cmd({home.path(), args, {}},
                               {pbtest::invocation(1, "send_support", {{"report", report()}}), pbtest::invocation(2, "pebblehorn_announcements")});
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    std::string support = (*run.reply(1))["err"];
    EXPECT_EQ(support.rfind("Could not reach Pebblehorn server: ", 0), 0u) << support;
    EXPECT_GT(support.size(), std::string("Could not reach Pebblehorn server: ").size());
    std::string announcements = (*run.reply(2))["err"];
    EXPECT_FALSE(announcements.empty());
}

// A development backend on plain HTTP at this machine's own address.
TEST(OnlineDevBackend, PlainHttpToLocalhostIsUsed) {
    httplib::Server dev;
    dev.Post("/v1/support", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body.find("\"title\":\"Dev\"") != std::string::npos ? R"({"id":"DEV-1"})" : "{}",
                        "application/json");
    });
    dev.Get("/v1/announcements", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"announcements":[]})", "application/json");
    });
    dev.set_keep_alive_timeout(1);
    int port = dev.bind_to_any_port("127.0.0.1");
    std::thread t([&] { dev.listen_after_bind(); });
    pbtest::TempDir home;
    write_backend_url(home, "http://127.0.0.1:" + std::to_string(port) + "/");
    auto run = pbtest::run_cmd({home.path(), {}, {}}, {pbtest::invocation(1, "send_support", {{"report", report("Dev")}}),
                                                       pbtest::invocation(2, "pebblehorn_announcements")});
    dev.stop();
    t.join();
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["ok"], "DEV-1");
    EXPECT_EQ(pb::json::compact((*run.reply(2))["ok"]), R"({"announcements":[]})");
}
