#pragma once
// Shared set-up of the account tests: a private data root, an in-memory
// credential store, an empty token cache, and the local HTTPS services.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/http.hpp"
#include "platform/credentials.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace pbtest {

// The data root of this test process (PEBBLEHORN_HOME), emptied per test.
const fs::path& accounts_home();

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sends the account requests to this server.
    void use(HttpsServer& server);
    void write_settings(const std::string& client_id);

    // Every request handed to the client, as built (the server cannot show
    // the order of multipart parts).
    std::vector<pb::net::Request> sent();

    std::shared_ptr<pb::platform::MemoryCredentialStore> creds;
    std::shared_ptr<std::pair<std::mutex, std::vector<pb::net::Request>>> sent_ =
        std::make_shared<std::pair<std::mutex, std::vector<pb::net::Request>>>();
};

// The local stand-ins of every service of a successful sign-in.
struct FakeServices {
    HttpsServer server;
    std::string profile_id = "0123456789abcdef0123456789abcdef";
    std::string profile_name = "Steve";
    std::string game_token = "game-token-AAA";
    std::string refresh_token = "refresh-token-RRR";
    long expires_in = 86400;
    void route_chain();                   // Xbox, XSTS, login, profile
    void route_device_token(int pending); // "authorization_pending" n times, then a token
};

// Everything stored under the data root, concatenated.
std::string data_root_text();

} // namespace pbtest
