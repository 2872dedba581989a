/*
 * Tests loader_versions against a local HTTPS server that stands in for the Fabric, Quilt, Forge
 * and NeoForge services. SetUp routes every network call of pb::net to that server, so
 * server.requests() records each host asked, in call order. The ok helper unwraps a successful
 * list, and fabric_entries builds the JSON array the Fabric and Quilt meta services return. The
 * tests cover list order, the host each loader queries, prefix filtering, refusal of bad game
 * versions before any request, error texts for broken replies and HTTP failures, and the same call
 * made as a runner command.
 */
#include <gtest/gtest.h>

#include "loaders/versions.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

using namespace pb::loaders;
using pb::Json;

namespace {

class LoaderListsTest : public ::testing::Test {
protected:
    // Runs before each test; without this routing the calls below would leave the machine instead
    // of reaching the local server.
    void SetUp() override { pb::net::set_test_routing(server.routing()); }
    // A failure is recorded with the error text, but an empty vector is still returned so the test
    // goes on and its EXPECT_EQ reports the mismatch as well.
    std::vector<std::string> ok(const std::string& loader, const std::string& game) {
        auto r = loader_versions(loader, game);
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : std::vector<std::string>{};
    }
    pbtest::HttpsServer server;
};

// Each pair is a version and the raw JSON text of its "stable" value; an empty text leaves the
// field out. For example {"0.16.9","true"} gives
// [{"loader":{"separator":".","version":"0.16.9","stable":true}}].
std::string fabric_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "[";
    for (const auto& [v, stable] : entries) {
        // A size above 1 means an entry already follows the "[", so a comma is needed before the
        // next one.
        if (out.size() > 1) out += ",";
        out += R"({"loader":{"separator":".","version":")" + v + "\"" + (stable.empty() ? "" : ",\"stable\":" + stable) + "}}";
    }
    return out + "]";
}

} // namespace

TEST_F(LoaderListsTest, FabricPutsUnstableLastAndQuiltKeepsTheServiceOrder) {
    std::string body = fabric_entries({{"0.16.10", "false"}, {"0.16.9", "true"}, {"0.16.8", ""}, {"0.16.7", "false"},
                                       {"0.16.6", "null"}});
    // The same body is served on both paths so that each loader finds it on the path it asks for.
    server.serve("/v2/versions/loader/1.21.1", body, "application/json");
    server.serve("/v3/versions/loader/1.21.1", body, "application/json");
    // Fabric puts "true" first and lets a missing field or null stand with it in service order
    // (0.16.8, 0.16.6), then the "false" ones last, still in service order (0.16.10, 0.16.7);
    // Quilt keeps the body order untouched.
    EXPECT_EQ(ok("fabric", "1.21.1"), (std::vector<std::string>{"0.16.9", "0.16.8", "0.16.6", "0.16.10", "0.16.7"}));
    EXPECT_EQ(ok("quilt", "1.21.1"), (std::vector<std::string>{"0.16.10", "0.16.9", "0.16.8", "0.16.7", "0.16.6"}));
    // Index 0 is the Fabric call and index 1 the Quilt call, because the two ok calls above ran in
    // that order.
    EXPECT_EQ(server.requests().at(0).host, "meta.fabricmc.net");
    EXPECT_EQ(server.requests().at(1).host, "meta.quiltmc.org");
}

TEST_F(LoaderListsTest, RealFabricReply) {
    // The fixture is a recorded mapping whose reply body is stored as a JSON string under
    // response.body, so it is parsed first and the string is served as is.
    auto mapping = pb::json::parse_strict(
        pbtest::read_file(pbtest::fixture("loaders/fabric/meta-v2-versions-loader-1.19.2.wiremock.json")));
    ASSERT_TRUE(mapping);
    server.serve("/v2/versions/loader/1.19.2", (*mapping)["response"]["body"].get<std::string>(), "application/json");
    auto list = ok("fabric", "1.19.2");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "0.14.12");
}

TEST_F(LoaderListsTest, ForgeFiltersByPrefixInFileOrder) {
    server.serve("/net/minecraftforge/forge/maven-metadata.xml",
                 "<metadata><versioning><versions><version>1.20.1-47.2.0</version><version>1.20.10-1.0</version>"
                 "<version>1.20.1-47.1.0</version></versions></versioning></metadata>",
                 "application/xml");
    // "1.20.10-1.0" starts with the text "1.20.1" but is dropped, so the match has to include the
    // "-" after the game version; 47.2.0 stays before 47.1.0 because file order is kept, not
    // sorted.
    EXPECT_EQ(ok("forge", "1.20.1"), (std::vector<std::string>{"1.20.1-47.2.0", "1.20.1-47.1.0"}));
    EXPECT_EQ(server.requests().at(0).host, "maven.minecraftforge.net");
}

TEST(ForgeListedId, AnIdMissingFromTheListTakesTheListedOneThatContinuesIt) {
    const std::vector<std::string> listed = {"1.7.10-10.13.2.1291", "1.7.10-10.13.4.16", "1.7.10-10.13.4.1614-1.7.10",
                                             "1.7.10-10.13.4.1614-1.7.10-b"};
    struct Case { std::string version, expected; } cases[] = {
        {"1.7.10-10.13.4.1614", "1.7.10-10.13.4.1614-1.7.10"}, // first in file order
        {"1.7.10-10.13.2.1291", "1.7.10-10.13.2.1291"},        // listed as it is
        {"1.7.10-10.13.4.16", "1.7.10-10.13.4.16"},            // listed; not taken for a longer build
        {"1.7.10-10.13.4.161", "1.7.10-10.13.4.161"},          // "1614" does not continue "161"
        {"1.7.10-10.13.4", "1.7.10-10.13.4"},                  // a prefix must end at a "-"
        {"1.7.10-99", "1.7.10-99"},                            // nothing like it: unchanged
    };
    // The version is streamed after each failure so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(pb::loaders::forge_listed_id(listed, c.version), c.expected) << c.version;
    // With no listed ids there is nothing that can continue the id, so it comes back unchanged.
    EXPECT_EQ(pb::loaders::forge_listed_id({}, "1.7.10-10.13.4.1614"), "1.7.10-10.13.4.1614");
}

TEST_F(LoaderListsTest, NeoForgeOverTheRealMetadata) {
    server.serve("/releases/net/neoforged/neoforge/maven-metadata.xml",
                 pbtest::read_file(pbtest::fixture("loaders/neoforge/net.neoforged.neoforge.maven-metadata.xml")),
                 "application/xml");
    auto v1211 = ok("neoforge", "1.21.1");
    ASSERT_FALSE(v1211.empty());
    EXPECT_EQ(v1211.front(), "21.1.225"); // newest first
    // rfind(x, 0) == 0 is a starts-with check: every 1.21.1 entry must carry the "21.1." prefix.
    for (const auto& v : v1211) EXPECT_EQ(v.rfind("21.1.", 0), 0u) << v;
    auto v262 = ok("neoforge", "26.1.2");
    ASSERT_FALSE(v262.empty());
    EXPECT_EQ(v262.front(), "26.1.2.7-beta");
    // "1" has no NeoForge prefix and "1.99" matches nothing in the file; both give an empty list,
    // not an error.
    EXPECT_TRUE(ok("neoforge", "1").empty());
    EXPECT_TRUE(ok("neoforge", "1.99").empty());
}

TEST_F(LoaderListsTest, NeoForgeTinyMetadata) {
    server.serve("/releases/net/neoforged/neoforge/maven-metadata.xml",
                 "<version>21.1.1</version><version>21.1.2</version><version>21.10.0</version>", "application/xml");
    // "21.10.0" is left out because the "21.1." prefix ends with a dot, and the result lists
    // 21.1.2 before 21.1.1, the reverse of the file.
    EXPECT_EQ(ok("neoforge", "1.21.1"), (std::vector<std::string>{"21.1.2", "21.1.1"}));
}

TEST_F(LoaderListsTest, RefusalsAndOtherNames) {
    // Each of these fails the version check and gives the exact error text, which proves the check
    // runs before any URL is built.
    for (std::string game : {"1.21.1 ", "", "../x", "-1", "..."}) {
        auto r = loader_versions("fabric", game);
        ASSERT_FALSE(r) << game;
        EXPECT_EQ(r.error().to_string(), "invalid version string: " + game);
    }
    // Loader names are case sensitive, and an unknown name gives an empty list rather than an
    // error.
    EXPECT_TRUE(ok("Fabric", "1.21.1").empty());
    EXPECT_TRUE(ok("vanilla", "1.21.1").empty());
    // The game version is checked even for a loader that has no list.
    EXPECT_FALSE(loader_versions("vanilla", "").ok());
    // None of the calls above reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoaderListsTest, ServiceFailures) {
    server.serve("/v2/versions/loader/1.21.1", R"([{"loader":{"stable":true}}])", "application/json");
    auto bad = loader_versions("fabric", "1.21.1");
    ASSERT_FALSE(bad);
    // A reply entry without a version fails decoding, and the message names the URL that was read.
    EXPECT_EQ(bad.error().to_string(), "decoding https://meta.fabricmc.net/v2/versions/loader/1.21.1: missing field `version`");
    server.fault("/net/minecraftforge/forge/maven-metadata.xml", pbtest::Fault::status(404));
    auto missing = loader_versions("forge", "1.21.1");
    ASSERT_FALSE(missing);
    // outermost() gives the top-level message, which names the method, the URL and the HTTP
    // status.
    EXPECT_EQ(missing.error().outermost(),
              "GET https://maven.minecraftforge.net/net/minecraftforge/forge/maven-metadata.xml failed: 404 Not Found");
}

TEST_F(LoaderListsTest, TheCommand) {
    server.serve("/v2/versions/loader/1.21.1", fabric_entries({{"0.16.9", "true"}}), "application/json");
    pbtest::TempDir home;
    // The command runs through the runner with the server's arguments, so it uses the same routing
    // as the direct calls.
    auto reply = pbtest::call_cmd({home.path(), server.runner_args()}, "loader_versions",
                                  Json({{"loader", "fabric"}, {"game", "1.21.1"}}));
    EXPECT_EQ(reply.value("ok", Json()), Json::array({"0.16.9"})) << reply.dump();
    // No server arguments are given, since a refused version never reaches the network.
    auto refused = pbtest::call_cmd({home.path()}, "loader_versions", Json({{"loader", "fabric"}, {"game", ""}}));
    EXPECT_EQ(refused.value("err", ""), "invalid version string: ");
}
