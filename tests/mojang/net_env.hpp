#pragma once
// A loopback HTTPS server for every real host, the client routed to it, and
// a data root whose meta and cache folders start empty for each test.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "net/net.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"
#include "test_home.hpp"

namespace pbtest {

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"meta", "cache", "instances"}) std::filesystem::remove_all(test_home() / dir);
        pb::net::set_test_routing(server.routing());
    }
    std::filesystem::path home() const { return test_home(); }

    HttpsServer server;
};

} // namespace pbtest
