// The search request built from a SearchQuery (no network here; the exact
// request the server sees is checked in the catalogue tests).
#include <gtest/gtest.h>

#include "modrinth/search.hpp"

using namespace pb;
using namespace pb::modrinth;

namespace {
// Through text, as the dispatcher receives it (numbers then read as unsigned).
Json wire(const Json& q) { return *json::parse_strict(q.dump()); }
// Reads the query the way the dispatcher does, then builds its URL. A refused query fails the
// current test and yields an empty string, so the comparison that follows also fails instead of
// dereferencing a bad result.
std::string url_of(const Json& q) {
    auto r = read_search_query(wire(q));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? search_url(*r) : "";
}
// Every expected URL starts with this prefix. The tests append only the encoded parameters, which
// always come in the order query, facets, index, offset, limit.
const std::string kBase = "https://api.modrinth.com/v2/search?";
} // namespace

// One full query traced end to end. The space in the text becomes "+". Each facet group is written
// as a JSON list of strings and percent-encoded as a whole. The quilt loader expands to one group
// holding both the quilt and the fabric categories.
TEST(ModrinthSearchUrl, WorkedExample) {
    Json q{{"query", "better sky"}, {"projectType", "mod"}, {"gameVersion", "1.21.1"}, {"loader", "quilt"},
           {"categories", {"optimization"}}, {"sort", "downloads"}, {"offset", 40}, {"limit", 20}};
    EXPECT_EQ(url_of(q), kBase + "query=better+sky&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C"
                                 "%5B%22categories%3Aquilt%22%2C%22categories%3Afabric%22%5D%2C%5B%22categories%3Aoptimization%22%5D%5D"
                                 "&index=downloads&offset=40&limit=20");
}

TEST(ModrinthSearchUrl, FacetRules) {
    using G = std::vector<std::vector<std::string>>;
    // Each case pairs a query with the facet groups it must produce. Together they show several
    // rules. Mod is the default project type. A loader adds a group only for mods and modpacks, so
    // a resourcepack with fabric gets none. A vanilla, empty or null loader or game version adds
    // nothing. The project type keeps its case. Categories keep duplicates and empty strings, one
    // group each, in their given order.
    struct Case {
        Json q;
        G groups;
    };
    std::vector<Case> cases = {
        {Json::object(), G{{"project_type:mod"}}},
        {Json{{"projectType", "resourcepack"}, {"loader", "fabric"}}, G{{"project_type:resourcepack"}}},
        {Json{{"projectType", "modpack"}, {"loader", "fabric"}}, G{{"project_type:modpack"}, {"categories:fabric"}}},
        {Json{{"loader", "vanilla"}, {"gameVersion", ""}}, G{{"project_type:mod"}}},
        {Json{{"loader", ""}, {"gameVersion", nullptr}}, G{{"project_type:mod"}}},
        {Json{{"loader", "quilt"}}, G{{"project_type:mod"}, {"categories:quilt", "categories:fabric"}}},
        {Json{{"projectType", "Mod"}, {"loader", "fabric"}}, G{{"project_type:Mod"}}},
        {Json{{"categories", {"a", "", "a"}}}, G{{"project_type:mod"}, {"categories:a"}, {"categories:"}, {"categories:a"}}},
    };
    for (const auto& c : cases) {
        auto q = read_search_query(wire(c.q));
        ASSERT_TRUE(q.ok()) << c.q.dump();
        EXPECT_EQ(search_facets(*q), c.groups) << c.q.dump();
    }
}

TEST(ModrinthSearchUrl, IndexLimitAndEncoding) {
    // The empty query shows every default: empty query text, the mod facet alone, the relevance
    // index, offset 0 and limit 1.
    EXPECT_EQ(url_of(Json::object()), kBase + "query=&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=relevance&offset=0&limit=1");
    struct Case {
        Json q;
        std::string tail;
    };
    // An unknown sort, or a known one in other case, falls back to relevance. The limit is clamped
    // into 1..100, so 0 becomes 1 and 5000 becomes 100. The offset passes through unchanged, as
    // 100000 shows.
    std::vector<Case> cases = {
        {Json{{"sort", "Downloads"}}, "&index=relevance&offset=0&limit=1"},
        {Json{{"sort", "relevance"}, {"limit", 100}}, "&index=relevance&offset=0&limit=100"},
        {Json{{"sort", "updated"}, {"limit", 5000}, {"offset", 100000}}, "&index=updated&offset=100000&limit=100"},
        {Json{{"sort", "newest"}, {"limit", 99}}, "&index=newest&offset=0&limit=99"},
        {Json{{"sort", "follows"}, {"limit", 0}}, "&index=follows&offset=0&limit=1"},
    };
    for (const auto& c : cases) {
        std::string u = url_of(c.q);
        EXPECT_EQ(u.substr(u.find("&index=")), c.tail) << c.q.dump();
    }
    // Reserved characters and quotes are percent-encoded in both the query and the facets. Inside
    // the facet JSON a quote is first escaped with a backslash, so the category a"b appears as
    // a%5C%22b.
    std::string u = url_of(Json{{"query", "Tom & Jerry \"caf\xc3\xa9\""}, {"categories", {"a\"b"}}});
    EXPECT_EQ(u.substr(0, u.find("&index=")),
              kBase + "query=Tom+%26+Jerry+%22caf%C3%A9%22&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Aa%5C%22b%22%5D%5D");
}

// Going through wire first means -1 arrives as a signed number and 1.5 as a float, so each is
// refused on its own type. So are a non-object, a string where a list is due, a null query and a
// numeric game version.
TEST(ModrinthSearchUrl, RefusesWrongShapes) {
    for (const Json& bad : {Json("text"), Json{{"offset", -1}}, Json{{"categories", "a"}}, Json{{"query", nullptr}},
                            Json{{"limit", 1.5}}, Json{{"gameVersion", 1}}}) {
        EXPECT_FALSE(read_search_query(wire(bad)).ok()) << bad.dump();
    }
    // Unknown keys are ignored, and key matching is case-sensitive, so "Query" with a number is
    // never read as the query.
    EXPECT_TRUE(read_search_query(Json{{"unknown", 1}, {"Query", 2}}).ok());
}
