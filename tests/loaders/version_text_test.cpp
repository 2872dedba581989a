/*
 * Table tests of the pure helpers behind loader_versions: the version string check, the maven
 * <version> scan, the NeoForge prefix derived from a game version, the Fabric stable ordering, and
 * decoding of meta loader JSON. None of them touch the network; two read recorded fixtures from
 * disk.
 */
#include <gtest/gtest.h>

#include "loaders/versions.hpp"
#include "support/testing.hpp"

using namespace pb::loaders;

TEST(CheckVersionString, Table) {
    // Digits, letters, '.', '-', '+' and '_' are accepted.
    for (std::string ok : {"1.21.1", "0.16.9", "1.20.1-47.2.0", "21.1.2-beta", "1.0+build.5", "A_b"}) {
        EXPECT_TRUE(check_version_string(ok)) << ok;
    }
    // Refused are empty text, surrounding spaces, slashes, names made only of dots, a leading '-',
    // non-ASCII letters, ':' and '\\'; the error repeats the input as given.
    for (std::string bad : {"", "1.21 ", " 1.21", "1.21/..", "..", ".", "...", "-1", "--help", "1.2é", "a:b", "a\\b"}) {
        auto r = check_version_string(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), "invalid version string: " + bad);
    }
}

TEST(MavenVersions, ScanRules) {
    // Values are trimmed, tags are found at any depth, and a final tag with no closing tag is
    // dropped.
    EXPECT_EQ(maven_versions("<version> 1.2 </version><x><version>3</version>"), (std::vector<std::string>{"1.2", "3"}));
    EXPECT_EQ(maven_versions("<version>1</version><version>2"), std::vector<std::string>{"1"});
    EXPECT_TRUE(maven_versions("<versions></versions>").empty());
}

TEST(MavenVersions, RealNeoForgeMetadata) {
    auto all = maven_versions(pbtest::read_file(pbtest::fixture("loaders/neoforge/net.neoforged.neoforge.maven-metadata.xml")));
    ASSERT_EQ(all.size(), 1499u);
    EXPECT_EQ(all.front(), "20.2.12-beta");
    EXPECT_EQ(all.back(), "26.1.2.7-beta");
}

TEST(NeoForgePrefix, Table) {
    struct Case { std::string game; std::optional<std::string> prefix; };
    // A game version starting with "1" drops that part and pads to two numbers ("1.21" gives
    // "21.0."); any other first number keeps every part, padded to three ("26.1" gives "26.1.0.");
    // "1" alone has no prefix.
    std::vector<Case> cases = {
        {"1.21.1", "21.1."}, {"1.21", "21.0."}, {"1.20.4", "20.4."}, {"26.1", "26.1.0."},
        {"26.1.2", "26.1.2."}, {"1", std::nullopt}, {"26", "26.0.0."}, {"1..", "."+std::string(".")},
    };
    for (const auto& c : cases) EXPECT_EQ(neoforge_prefix(c.game), c.prefix) << c.game;
}

TEST(FabricOrder, UnstableLast) {
    // Each entry is a version and an optional stable flag; a missing flag sorts with the stable
    // ones.
    std::vector<MetaLoader> list = {{"0.16.10", false}, {"0.16.9", true}, {"0.16.8", std::nullopt}, {"0.16.7", false}};
    EXPECT_EQ(fabric_order(list), (std::vector<std::string>{"0.16.9", "0.16.8", "0.16.10", "0.16.7"}));
}

TEST(MetaLoaders, RealFabricReply) {
    auto mapping = pb::json::parse_strict(pbtest::read_file(pbtest::fixture("loaders/fabric/meta-v2-versions-loader-1.19.2.wiremock.json")));
    ASSERT_TRUE(mapping);
    auto body = pb::json::parse_strict((*mapping)["response"]["body"].get<std::string>());
    ASSERT_TRUE(body);
    auto list = meta_loaders_from_json(*body);
    ASSERT_TRUE(list) << list.error().to_string();
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(list->front().version, "0.14.12");
    EXPECT_EQ(list->front().stable, true);
    auto bad = meta_loaders_from_json(pb::Json::parse(R"([{"loader":{"stable":true}}])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "missing field `version`");
}
