// The loopback HTTPS server that every network test uses, checked with a bare
// libcurl handle: real TLS against the test authority, real host names.

// OpenSSL before curl: the Windows headers curl brings name some of OpenSSL's types.
#include <openssl/ssl.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "core/fs.hpp"
#include "support/https_server.hpp"

using namespace pbtest;

namespace {

struct Got {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl write callback that appends the n*m bytes of each chunk to the std::string behind ud;
// returning n*m tells curl every byte was taken, and any other count would abort the transfer.
size_t collect(char* p, size_t n, size_t m, void* ud) {
    static_cast<std::string*>(ud)->append(p, n * m);
    return n * m;
}

// GET path over a TCP connection to the server that waits `pause` before
// its TLS handshake begins: the whole answer as received, "" when the
// handshake fails.
std::string get_after_a_pause(const HttpsServer& s, const std::string& path, std::chrono::milliseconds pause) {
    // A raw socket instead of curl, so the TCP connection is already accepted by the server while
    // no TLS bytes have been sent yet.
    auto sock = ::socket(AF_INET, SOCK_STREAM, 0);
    auto close_it = [sock] {
#ifdef _WIN32
        ::closesocket(sock);
#else
        ::close(sock);
#endif
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<unsigned short>(s.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "cannot connect to the test server";
        close_it();
        return "";
    }
    std::this_thread::sleep_for(pause);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Only the test authority's file is trusted, and with SSL_VERIFY_PEER plus SSL_set1_host the
    // handshake fails unless the certificate chains to it and names example.test.
    SSL_CTX_load_verify_locations(ctx, pb::fs::path_to_utf8(s.ca_file()).c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, static_cast<int>(sock));
    SSL_set_tlsext_host_name(ssl, "example.test");
    SSL_set1_host(ssl, "example.test");
    std::string got;
    // On a failed handshake nothing is sent and got stays empty, which is the "" answer.
    if (SSL_connect(ssl) == 1) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buf[4096];
        // Reads until SSL_read returns zero or less; the request's Connection: close makes the
        // server end the stream after one answer.
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close_it();
    return got;
}

struct Options {
    const char* post = nullptr;
    std::chrono::milliseconds first_read_after{0}; // the body's first bytes are taken only after this pause
};

struct Reading {
    std::string* body;
    std::chrono::milliseconds pause;
};

// std::exchange zeroes the pause on the first call, so only the first chunk is held back; while it
// sleeps curl reads nothing more from the socket.
size_t collect_late(char* p, size_t n, size_t m, void* ud) {
    auto* r = static_cast<Reading*>(ud);
    if (r->pause.count() > 0) std::this_thread::sleep_for(std::exchange(r->pause, std::chrono::milliseconds(0)));
    return collect(p, n, m, r->body);
}

// Runs one request to completion on a fresh easy handle; status stays 0 when no answer arrived.
Got fetch(const HttpsServer& s, const std::string& url, Options o = {}) {
    Got g;
    CURL* h = curl_easy_init();
    // A CONNECT_TO entry with empty host and port matches every URL, so all hosts reach the
    // loopback port while the URL's host still drives SNI, the certificate check and the Host
    // header.
    curl_slist* to = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(s.port())).c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    const std::string ca = pb::fs::path_to_utf8(s.ca_file());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    // No CA directory, so only the test authority file is trusted.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, to);
    // An empty proxy string turns off any proxy, including ones set in the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    Reading reading{&g.body, o.first_read_after};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_late);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reading);
    // POSTFIELDS makes the request a POST with curl's default form content type, which the handler
    // test expects.
    if (o.post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, o.post);
    g.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &g.status);
    curl_easy_cleanup(h);
    // The list is freed only after cleanup, because the handle refers to it until then.
    curl_slist_free_all(to);
    return g;
}

} // namespace

TEST(HttpsServer, ServesRealHostNamesUnderTheTestAuthority) {
    HttpsServer s;
    s.serve("/mc/game/version_manifest_v2.json", R"({"latest":{}})", "application/json");
    // One route answers all four names; the log keeps them in order, so log[0] is the first host.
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
    // The header lookup ignores case here: "ACCEPT" finds curl's default Accept header.
    EXPECT_EQ(log[0].header("ACCEPT"), "*/*");
}

TEST(HttpsServer, ExtraHostsAreInTheCertificate) {
    // The first option lists extra names for the certificate; the plain server below lacks
    // skins.other.test, so curl rejects its certificate.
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
    auto g = fetch(s, "https://login.live.com/token", {.post = "a=1&b=2"});
    EXPECT_EQ(g.status, 201);
    EXPECT_EQ(g.body, R"({"got":"a=1&b=2","type":"application/x-www-form-urlencoded"})");
    // A path with no route answers 404.
    EXPECT_EQ(fetch(s, "https://login.live.com/missing").status, 404);
    EXPECT_EQ(s.requests().at(0).body, "a=1&b=2");
}

TEST(HttpsServer, FaultsApplyPerRouteAndCanRunOut) {
    HttpsServer s;
    s.serve("/f", "0123456789");
    // times(1) lets the fault fire once, after which the route answers normally again.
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
    // curl follows no redirects by default, so the 302 itself is what comes back.
    s.fault("/f", Fault::redirect("http://example.test/g"));
    auto red = fetch(s, "https://example.test/f");
    EXPECT_EQ(red.status, 302);
    s.clear_fault("/f");
    EXPECT_EQ(fetch(s, "https://example.test/f").body, "0123456789");
    // Seven fetches of /f ran above, faulted ones included, so the count takes in every request.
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

// A busy client may open many connections at once and start their handshakes
// one by one, or stop reading a body for a while: the server waits for it
// longer than cpp-httplib's own 5 s.
TEST(HttpsServer, WaitsForAClientSlowToStartItsHandshake) {
    HttpsServer s;
    s.serve("/late", "here at last");
    const std::string got = get_after_a_pause(s, "/late", std::chrono::seconds(6));
    // The status line must open the answer and the body must follow the blank line that ends the
    // headers.
    EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK") << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nhere at last")) << got;
}

TEST(HttpsServer, WaitsForAClientSlowToReadTheBody) {
    HttpsServer s;
    // More than the socket buffers of both ends hold, so the server's writes wait.
    const std::string body(32u << 20, 'x');
    s.serve("/big", body);
    // curl takes the first chunk six seconds late; CURLE_OK with the full size shows the server
    // kept the stalled connection open.
    auto g = fetch(s, "https://example.test/big", {.first_read_after = std::chrono::seconds(6)});
    EXPECT_EQ(g.code, CURLE_OK) << curl_easy_strerror(g.code);
    EXPECT_EQ(g.body.size(), body.size());
}
