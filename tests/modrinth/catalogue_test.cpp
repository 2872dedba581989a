// Catalogue reads against the loopback fake: the exact requests (raw targets)
// and the replies handed back unread.
#include "harness.hpp"

#include "modrinth/hashes.hpp"

using namespace pb;
using mrtest::invoke;

namespace {

// Parses a fixture as a value, so a reply can be compared with it however its keys are ordered.
Value fixture_value(const std::string& rel) { return *json::parse_strict_value(pbtest::read_file(pbtest::fixture(rel))); }
// Raw fixture text, served to the client byte for byte.
std::string fixture_text(const std::string& rel) { return pbtest::read_file(pbtest::fixture(rel)); }

// Every test here uses the fake server and the helpers `targets()` and `make_instance` from
// `mrtest::CatalogueTest`.
class ModrinthCatalogue : public mrtest::CatalogueTest {};

} // namespace

// Every case gets the same fixture reply, so only the request target differs. The target is where
// the query's fields become facets, index, offset and limit.
TEST_F(ModrinthCatalogue, SearchSendsExactQueryAndHandsBackTheReply) {
    server.serve("/v2/search", fixture_text("modrinth/api/search-sodium-limit10.json"), "application/json");
    struct Case {
        Json query;
        std::string target;
    };
    // Case one: loader quilt adds both categories:quilt and categories:fabric in one facet group.
    // Case two: an empty query still sends project_type:mod, index relevance, offset 0 and limit
    // 1. Case three: limit 5000 is sent as 100, "Downloads" falls back to relevance, and a quote
    // in a category becomes \" before percent-encoding (%5C%22). Case four: loader fabric adds
    // only categories:fabric.
    std::vector<Case> cases = {
        {Json{{"query", "better sky"}, {"projectType", "mod"}, {"gameVersion", "1.21.1"}, {"loader", "quilt"},
              {"categories", {"optimization"}}, {"sort", "downloads"}, {"offset", 40u}, {"limit", 20u}},
         "/v2/search?query=better+sky&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C"
         "%5B%22categories%3Aquilt%22%2C%22categories%3Afabric%22%5D%2C%5B%22categories%3Aoptimization%22%5D%5D"
         "&index=downloads&offset=40&limit=20"},
        {Json::object(), "/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=relevance&offset=0&limit=1"},
        {Json{{"query", "Tom & \"Jerry\" caf\xc3\xa9"}, {"categories", {"a\"b", "c d"}}, {"limit", 5000u},
              {"sort", "Downloads"}, {"offset", 100000u}},
         "/v2/search?query=Tom+%26+%22Jerry%22+caf%C3%A9&facets=%5B%5B%22project_type%3Amod%22%5D%2C"
         "%5B%22categories%3Aa%5C%22b%22%5D%2C%5B%22categories%3Ac+d%22%5D%5D&index=relevance&offset=100000&limit=100"},
        {Json{{"projectType", "modpack"}, {"loader", "fabric"}, {"limit", 100u}, {"sort", "updated"}},
         "/v2/search?query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%22categories%3Afabric%22%5D%5D"
         "&index=updated&offset=0&limit=100"},
    };
    Value expected = fixture_value("modrinth/api/search-sodium-limit10.json");
    for (const auto& c : cases) {
        // Clearing the log first makes `targets()` hold only this case's request.
        server.clear_log();
        auto r = invoke("modrinth_search", Json{{"query", c.query}});
        ASSERT_TRUE(r.ok) << r.error;
        // One search sends exactly one request, with this raw target.
        ASSERT_EQ(targets(), std::vector<std::string>{c.target});
        EXPECT_EQ(server.requests()[0].host, "api.modrinth.com");
        // The reply is handed back as the server sent it.
        EXPECT_EQ(Value(r.value), expected);
    }
}

TEST_F(ModrinthCatalogue, SearchRefusalsAndFailures) {
    // A negative offset fails argument decoding, so no request is sent.
    auto bad = invoke("modrinth_search", Json{{"query", Json{{"offset", -1}}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("invalid args `query` for command `modrinth_search`"), std::string::npos) << bad.error;
    EXPECT_TRUE(server.requests().empty());

    server.fault("/v2/search", pbtest::Fault::status(404));
    auto r = invoke("modrinth_search", Json{{"query", Json::object()}});
    ASSERT_FALSE(r.ok);
    // A failed status gives an error that starts with the full GET URL and names the status. The
    // count of 1 shows that no retry was made.
    EXPECT_EQ(r.error.rfind("GET https://api.modrinth.com/v2/search?query=&facets=", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("failed: 404"), std::string::npos) << r.error;
    EXPECT_EQ(server.count("/v2/search"), 1u);
}

TEST_F(ModrinthCatalogue, ProjectAndCategoriesKeepTheirContent) {
    server.serve("/v2/project/nucledoom", fixture_text("modrinth/api/project-nucledoom.json"), "application/json");
    server.serve("/v2/tag/category", R"([{"icon":"<svg/>","name":"adventure","project_type":"mod","header":"categories"}])",
                 "application/json");
    auto p = invoke("modrinth_project", Json{{"id", "nucledoom"}});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(Value(p.value), fixture_value("modrinth/api/project-nucledoom.json"));
    // Generic values go out with their keys sorted.
    EXPECT_EQ(json::compact(p.value).rfind("{\"additional_categories\":", 0), 0u);
    auto c = invoke("modrinth_categories", Json::object());
    ASSERT_TRUE(c.ok) << c.error;
    // The categories were served with "icon" first and come back with "header" first, in sorted
    // key order.
    EXPECT_EQ(json::compact(c.value), R"([{"header":"categories","icon":"<svg/>","name":"adventure","project_type":"mod"}])");
    // The project and the categories are fetched in call order, one request each.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/v2/project/nucledoom", "/v2/tag/category"}));
}

TEST_F(ModrinthCatalogue, VersionsFiltersAndReply) {
    std::string list = fixture_text("modrinth/api/project-nucledoom-versions.raw.json");
    server.serve("/v2/project/GpxZbmCB/version", list, "application/json");
    struct Case {
        Json args;
        std::string target;
    };
    const std::string base = "/v2/project/GpxZbmCB/version";
    // A null loaders list and an empty gameVersions list add no query string. Given filters go out
    // as JSON arrays, loaders before game_versions.
    std::vector<Case> cases = {
        {Json{{"id", "GpxZbmCB"}}, base},
        {Json{{"id", "GpxZbmCB"}, {"loaders", nullptr}, {"gameVersions", Json::array()}}, base},
        {Json{{"id", "GpxZbmCB"}, {"gameVersions", {"1.21.4"}}}, base + "?game_versions=%5B%221.21.4%22%5D"},
        {Json{{"id", "GpxZbmCB"}, {"loaders", {"quilt"}}, {"gameVersions", {"1.21.4", "1.21"}}},
         base + "?loaders=%5B%22quilt%22%5D&game_versions=%5B%221.21.4%22%2C%221.21%22%5D"},
    };
    for (const auto& c : cases) {
        server.clear_log();
        auto r = invoke("modrinth_versions", c.args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(targets(), std::vector<std::string>{c.target});
        EXPECT_EQ(Value(r.value), *json::parse_strict_value(list));
    }
    server.serve("/v2/project/empty/version", "[]", "application/json");
    // An empty list is a successful empty array, not an error.
    EXPECT_EQ(invoke("modrinth_versions", Json{{"id", "empty"}}).value, Json::array());
    server.serve("/v2/project/odd/version", R"({"not":"a list"})", "application/json");
    // An object where a list is expected fails, with an error naming the URL it decoded.
    auto odd = invoke("modrinth_versions", Json{{"id", "odd"}});
    ASSERT_FALSE(odd.ok);
    EXPECT_EQ(odd.error.rfind("decoding https://api.modrinth.com/v2/project/odd/version", 0), 0u) << odd.error;
}

TEST_F(ModrinthCatalogue, InvalidIdsAreRefusedBeforeAnyRequest) {
    auto inst = make_instance("fabric");
    struct Case {
        const char* cmd;
        Json args;
        const char* task; // progress task id, or nullptr
    };
    // Empty, slashed, dot-dot and spaced ids are all refused.
    std::vector<Case> cases = {
        {"modrinth_project", Json{{"id", ""}}, nullptr},
        {"modrinth_project", Json{{"id", "a/b"}}, nullptr},
        {"modrinth_versions", Json{{"id", "../x"}}, nullptr},
        {"modrinth_install", Json{{"instance", inst.id}, {"versionId", "x y"}}, "mr-x y"},
        {"modrinth_install_project", Json{{"instance", inst.id}, {"projectId", "a/b"}}, "mr-a/b"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "invalid Modrinth id") << c.cmd;
        // The install commands open a progress task ("mr-" plus the id) before checking the id.
        // The task then holds exactly a Starting event and a finished event carrying the error.
        if (c.task) {
            auto events = mrtest::recorder().progress(c.task);
            ASSERT_EQ(events.size(), 2u) << c.task;
            EXPECT_EQ(events[0]["stage"], "Starting");
            EXPECT_EQ(events[1]["finished"], true);
            EXPECT_EQ(events[1]["error"], "invalid Modrinth id");
        }
    }
    // No case reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModrinthCatalogue, VersionsByHashesStatusRules) {
    // An empty hash list answers empty at once, without a request.
    EXPECT_TRUE(modrinth::versions_by_hashes({})->empty());
    EXPECT_TRUE(server.requests().empty());

    std::string reply = R"({"aa":{"id":"v1","project_id":"p1"},"bb":{"id":"v2","project_id":"p2"}})";
    // The route captures `reply` by reference, so reassigning it later changes what the server
    // answers.
    server.route("POST", "/v2/version_files", [&](const pbtest::HttpRequest&) { return pbtest::Reply::json(reply); });
    // Four hashes go out as given, duplicate and unknown ones included. The result keeps only the
    // two keys the server answered.
    auto got = modrinth::versions_by_hashes({"aa", "bb", "cc", "aa"});
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->size(), 2u);
    EXPECT_EQ(got->at("bb")["id"], "v2");
    const auto req = server.requests().back();
    EXPECT_EQ(req.body, R"({"algorithm":"sha512","hashes":["aa","bb","cc","aa"]})");
    EXPECT_EQ(req.header("content-type"), "application/json");

    // 404 and 500 both count as "no matches": the call succeeds with an empty map. `times(1)`
    // limits each fault to one request.
    for (int status : {404, 500}) {
        server.fault("/v2/version_files", pbtest::Fault::status(status).times(1));
        auto r = modrinth::versions_by_hashes({"aa"});
        ASSERT_TRUE(r.ok()) << status;
        EXPECT_TRUE(r->empty());
    }
    // An array where an object is expected fails with a decoding error as its outermost context.
    reply = "[]";
    auto arr = modrinth::versions_by_hashes({"aa"});
    ASSERT_FALSE(arr.ok());
    EXPECT_EQ(arr.error().outermost(), "decoding https://api.modrinth.com/v2/version_files");
}
