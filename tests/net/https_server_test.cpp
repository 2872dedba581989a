// The loopback HTTPS server that every network test uses, checked with a bare
// libcurl handle: real TLS against the test authority, real host names.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/fs.hpp"
#include "support/https_server.hpp"

using namespace pbtest;

namespace {

struct Got {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

size_t collect(char* p, size_t n, size_t m, void* ud) {
    static_cast<std::string*>(ud)->append(p, n * m);
    return n * m;
}

Got fetch(const HttpsServer& s, const std::string& url, const char* post = nullptr) {
    Got g;
    CURL* h = curl_easy_init();
    curl_slist* to = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(s.port())).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const std::string ca = pb::fs::path_to_utf8(s.ca_file());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, to);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &g.body);
    if (post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, post);
    g.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &g.status);
    curl_easy_cleanup(h);
    curl_slist_free_all(to);
    return g;
}

} // namespace

TEST(HttpsServer, ServesRealHostNamesUnderTheTestAuthority) {
    HttpsServer s;
    s.serve("/mc/game/version_manifest_v2.json", R"({"latest":{}})", "application/json");
    for (const char* host : {"piston-meta.mojang.com", "api.modrinth.com", "login.live.com", "files.example.test"}) {
        auto g = fetch(s, std::string("https://") + host + "/mc/game/version_manifest_v2.json?x=1");
        ASSERT_EQ(g.code, CURLE_OK) << host << ": " << curl_easy_strerror(g.code);
        EXPECT_EQ(g.status, 200);
        EXPECT_EQ(g.body, R"({"latest":{}})");
    }
    auto log = s.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].host, "piston-meta.mojang.com");
    EXPECT_EQ(log[0].target, "/mc/game/version_manifest_v2.json?x=1");
    EXPECT_EQ(log[0].query("x"), "1");
    EXPECT_EQ(log[0].header("ACCEPT"), "*/*");
}

TEST(HttpsServer, ExtraHostsAreInTheCertificate) {
    HttpsServer s(HttpsServer::Options{{"skins.other.test"}});
    s.serve("/a", "x");
    EXPECT_EQ(fetch(s, "https://skins.other.test/a").code, CURLE_OK);
    HttpsServer plain;
    plain.serve("/a", "x");
    EXPECT_EQ(fetch(plain, "https://skins.other.test/a").code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(HttpsServer, HandlersSeeMethodHeadersAndBody) {
    HttpsServer s;
    s.route("POST", "/token", [](const HttpRequest& r) {
        return Reply::json("{\"got\":\"" + r.body + "\",\"type\":\"" + r.header("content-type") + "\"}", 201);
    });
    auto g = fetch(s, "https://login.live.com/token", "a=1&b=2");
    EXPECT_EQ(g.status, 201);
    EXPECT_EQ(g.body, R"({"got":"a=1&b=2","type":"application/x-www-form-urlencoded"})");
    EXPECT_EQ(fetch(s, "https://login.live.com/missing").status, 404);
    EXPECT_EQ(s.requests().at(0).body, "a=1&b=2");
}

TEST(HttpsServer, FaultsApplyPerRouteAndCanRunOut) {
    HttpsServer s;
    s.serve("/f", "0123456789");
    s.fault("/f", Fault::status(503).times(1));
    EXPECT_EQ(fetch(s, "https://example.test/f").status, 503);
    EXPECT_EQ(fetch(s, "https://example.test/f").body, "0123456789");

    s.fault("/f", Fault::short_body());
    EXPECT_EQ(fetch(s, "https://example.test/f").body, "012345678");
    s.fault("/f", Fault::wrong_bytes());
    auto wrong = fetch(s, "https://example.test/f").body;
    EXPECT_EQ(wrong.size(), 10u);
    EXPECT_NE(wrong, "0123456789");
    s.fault("/f", Fault::cut());
    auto cut = fetch(s, "https://example.test/f");
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body, "01234");
    s.fault("/f", Fault::redirect("http://example.test/g"));
    auto red = fetch(s, "https://example.test/f");
    EXPECT_EQ(red.status, 302);
    s.clear_fault("/f");
    EXPECT_EQ(fetch(s, "https://example.test/f").body, "0123456789");
    EXPECT_EQ(s.count("/f"), 7u);
}

TEST(HttpsServer, CountsRequestsInFlight) {
    HttpsServer s;
    // Each answer waits for the other request to arrive (for a minute at most).
    s.route("GET", "/slow", [&](const HttpRequest&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (s.count("/slow") < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Reply::text("x");
    });
    std::thread a([&] { fetch(s, "https://example.test/slow"); });
    std::thread b([&] { fetch(s, "https://example.test/slow"); });
    a.join();
    b.join();
    EXPECT_EQ(s.max_in_flight(), 2);
    EXPECT_EQ(s.in_flight(), 0);
}
