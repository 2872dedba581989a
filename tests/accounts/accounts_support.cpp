/*
 * Gives each account test a private data root, an empty in-memory credential store, an empty token
 * cache and, on request, a route to the local HTTPS server. SetUp and TearDown bracket every test,
 * so no setting, credential, transport or routing carries over into the next test. `use` installs
 * a transport that records each request and forwards it to the real client, and `sent` reads that
 * record back under its mutex. FakeServices answers the sign-in chain and the device-code token
 * endpoint with fixed data taken from its own fields.
 */
#include "accounts_support.hpp"

#include <cstdlib>

#include "accounts/secrets.hpp"
#include "support/testing.hpp"

namespace pbtest {

// Function-local statics make the temporary folder and the PEBBLEHORN_HOME variable be set up once
// per process, before the first caller gets the path; the folder then lasts until the process
// exits.
const fs::path& accounts_home() {
    static TempDir dir;
    static fs::path home = [] {
        pbtest::set_env("PEBBLEHORN_HOME", dir.path());
        return dir.path();
    }();
    return home;
}

void AccountsTest::SetUp() {
    const auto& home = accounts_home();
    std::error_code ec;
    // Only the contents are removed, because the root and the environment variable stay fixed for
    // the whole process; failures are held in `ec` and do not stop the test.
    for (const auto& e : fs::directory_iterator(home, ec)) fs::remove_all(e.path(), ec);
    creds = std::make_shared<pb::platform::MemoryCredentialStore>();
    pb::platform::set_credential_store(creds);
    // Tokens cached by an earlier test would otherwise let a sign-in succeed without reaching the
    // server.
    pb::accounts::lock_token_cache()->clear();
}

void AccountsTest::TearDown() {
    // Resetting transport, routing and store keeps later tests from reaching this test's stopped
    // server or credentials.
    pb::accounts::set_transport({});
    pb::net::set_test_routing({});
    pb::platform::set_credential_store(nullptr);
}

std::vector<pb::net::Request> AccountsTest::sent() {
    // Returns a copy, so the caller can read it while the transport goes on appending.
    std::lock_guard g(sent_->first);
    return sent_->second;
}

void AccountsTest::write_settings(const std::string& client_id) {
    write_file(accounts_home() / "settings.json", pb::json::compact(pb::Json{{"microsoftClientId", client_id}}));
}

// The shared client reaches the local server through its test routing; the
// transport in front of it only records what was handed to it.
void AccountsTest::use(HttpsServer& server) {
    pb::net::set_test_routing(server.routing());
    // The lambda captures the shared record rather than `this`, so the record stays alive for as
    // long as the transport holds it.
    auto log = sent_;
    pb::accounts::set_transport([log](const pb::net::Request& req) {
        {
            std::lock_guard g(log->first);
            // The request is recorded before it is sent, so it is kept even when the send fails.
            log->second.push_back(req);
        }
        return pb::net::send(req);
    });
}

void FakeServices::route_chain() {
    server.route("POST", "/user/authenticate", [](const HttpRequest&) {
        return Reply::json(R"({"Token":"xbl-token","DisplayClaims":{"xui":[{"uhs":"uhs123"}]}})");
    });
    server.route("POST", "/xsts/authorize", [](const HttpRequest&) {
        return Reply::json(R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"uhs123","xid":"2535400000"}]}})");
    });
    server.route("POST", "/authentication/login_with_xbox", [this](const HttpRequest&) {
        // Token and lifetime are read from the fields when a request arrives, so a test may change
        // them after routing.
        return Reply::json(pb::json::compact(pb::Json{{"access_token", game_token}, {"expires_in", expires_in}}));
    });
    server.route("GET", "/minecraft/profile", [this](const HttpRequest&) {
        pb::Json skin = {{"state", "ACTIVE"}, {"url", "http://textures.minecraft.net/texture/abc"}};
        return Reply::json(pb::json::compact(
            pb::Json{{"id", profile_id}, {"name", profile_name}, {"skins", pb::Json::array({skin})}}));
    });
}

void FakeServices::route_device_token(int pending) {
    // Post-decrement: with pending = 2 the first two requests see 2 and 1 and get
    // authorization_pending; the third sees 0 and gets the token.
    auto left = std::make_shared<int>(pending);
    server.route("POST", "/consumers/oauth2/v2.0/token", [this, left](const HttpRequest&) {
        if ((*left)-- > 0) return Reply::json(R"({"error":"authorization_pending"})", 400);
        return Reply::json(pb::json::compact(pb::Json{{"access_token", "ms-access"}, {"refresh_token", refresh_token}}));
    });
}

std::string data_root_text() {
    std::string all;
    std::error_code ec;
    // Errors during the walk end it quietly, leaving whatever text was gathered so far.
    for (const auto& e : fs::recursive_directory_iterator(accounts_home(), ec))
        if (e.is_regular_file()) all += read_file(e.path()) + "\n";
    return all;
}

} // namespace pbtest
