// The content update check: one request per kind, its bodies and status rules.
#include "harness.hpp"

using namespace pb;
using mrtest::invoke;

namespace {

// Builds a content record whose title is "T " plus the filename, so expected rows can be told
// apart by filename alone. Project, hash, version id and version number stay absent unless given.
ContentEntry entry(const std::string& kind, const std::string& file, std::optional<std::string> project,
                   std::optional<std::string> sha512, std::optional<std::string> version = std::nullopt,
                   std::optional<std::string> number = std::nullopt) {
    ContentEntry e;
    e.kind = kind;
    e.filename = file;
    e.title = "T " + file;
    e.projectId = std::move(project);
    e.sha512 = std::move(sha512);
    e.versionId = std::move(version);
    e.versionNumber = std::move(number);
    return e;
}

class ModrinthUpdates : public mrtest::CatalogueTest {
protected:
    // Replaces the content list of a freshly made instance through instances::modify and returns
    // the stored record that call hands back.
    Instance with_content(const std::string& loader, std::vector<ContentEntry> content) {
        auto inst = make_instance(loader);
        // The check reads the record only: the files need not exist.
        return *instances::modify(inst.id, [&](Instance& i) {
            i.content = content;
            return Status();
        });
    }
    // Answers the requests in their order; "{}" once the list is used up.
    void answer(std::vector<std::pair<int, std::string>> replies) {
        // The position lives in a shared_ptr because the route lambda is copied into the server.
        // Every call must advance one shared counter, not a private copy.
        auto next = std::make_shared<size_t>(0);
        server.route("POST", "/v2/version_files/update", [replies, next](const pbtest::HttpRequest&) {
            size_t i = (*next)++;
            if (i >= replies.size()) return pbtest::Reply::json("{}");
            // The int of each pair is the status code the reply is sent with.
            return pbtest::Reply::json(replies[i].second, replies[i].first);
        });
    }
    // Bodies of the logged requests in arrival order, which the tests read as one request per
    // content kind.
    std::vector<std::string> bodies() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.body);
        return out;
    }
};

} // namespace

// None of the three entries is a candidate. The first has no project, the second no hash, and the
// third is a datapack. So the check sends nothing and answers an empty list. An unknown instance
// id fails with a not-found message.
TEST_F(ModrinthUpdates, NoCandidatesNoRequest) {
    auto a = with_content("fabric", {entry("mod", "a.jar", std::nullopt, "h1"), entry("mod", "b.jar", "p", std::nullopt),
                                     entry("datapack", "c.zip", "p", "h3")});
    auto r = invoke("check_updates", Json{{"instance", a.id}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, Json::array());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(invoke("check_updates", Json{{"instance", "nope"}}).error.rfind("instance nope not found", 0), 0u);
}

// Requests go out by kind in the fixed order mod, resourcepack, shader, whatever the order of the
// content list. Mod hashes keep record order, duplicates included. Mods send the quilt loader
// filter, resource packs send minecraft, and shaders send no loaders.
TEST_F(ModrinthUpdates, BodiesPerKindAndRows) {
    auto inst = with_content("quilt", {
        entry("shader", "s.zip", "ps", "hs", "vs-old", "1"),
        entry("mod", "a.jar", "pa", "ha", "va-old", "1.0"),
        entry("resourcepack", "r.zip", "pr", "hr"),
        entry("mod", "b.jar", "pb", "hb", "vb", "2.0"),
        entry("mod", "a-copy.jar", "pa", "ha"),
        entry("mod", "gone.jar", "pg", "hg", "vg", "3"),
    });
    // These replies decide the rows. ha has a new version id, so a.jar and its copy are both
    // listed, the copy with a null current. hb answers vb, its own current id, so b.jar is
    // dropped. hg has no id and gives no row. hr has an id but no version number, so its latest is
    // an empty text. The shader's non-object answer is skipped.
    answer({{200, R"({"ha":{"id":"va-new","version_number":"1.1"},"hb":{"id":"vb","version_number":"2.0"},
                     "hg":{"version_number":"9"}})"},
            {200, R"({"hr":{"id":"vr"}})"},
            {200, R"({"hs":"not an object"})"}});
    auto r = invoke("check_updates", Json{{"instance", inst.id}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            R"({"algorithm":"sha512","game_versions":["1.21.1"],"hashes":["ha","hb","ha","hg"],"loaders":["quilt","fabric"]})",
                            R"({"algorithm":"sha512","game_versions":["1.21.1"],"hashes":["hr"],"loaders":["minecraft"]})",
                            R"({"algorithm":"sha512","game_versions":["1.21.1"],"hashes":["hs"]})"}));
    EXPECT_EQ(server.requests()[0].header("content-type"), "application/json");
    EXPECT_EQ(json::compact(r.value),
              R"([{"filename":"a.jar","kind":"mod","title":"T a.jar","current":"1.0","latest":"1.1","versionId":"va-new"},)"
              R"({"filename":"a-copy.jar","kind":"mod","title":"T a-copy.jar","current":null,"latest":"1.1","versionId":"va-new"},)"
              R"({"filename":"r.zip","kind":"resourcepack","title":"T r.zip","current":null,"latest":"","versionId":"vr"}])");
}

// A vanilla instance still checks mod hashes, only without loaders. A 500 on the resource-pack
// request drops that kind's rows, but the mod and shader updates still come back in kind order.
TEST_F(ModrinthUpdates, StatusRules) {
    auto vanilla = with_content("vanilla", {entry("mod", "a.jar", "pa", "ha"), entry("resourcepack", "r.zip", "pr", "hr"),
                                            entry("shader", "s.zip", "ps", "hs")});
    answer({{200, R"({"ha":{"id":"v1","version_number":"1"}})"},
            {500, "oops"},
            {200, R"({"hs":{"id":"v3","version_number":"3"}})"}});
    auto r = invoke("check_updates", Json{{"instance", vanilla.id}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), 2u);
    EXPECT_EQ(r.value[0]["versionId"], "v1");
    EXPECT_EQ(r.value[1]["versionId"], "v3");
    EXPECT_EQ(Value::parse(bodies()[0]).contains("loaders"), false); // vanilla mods send no loaders

    server.clear_log();
    // A 200 answer whose body is an array rather than an object fails the check with a decoding
    // error that starts with the request URL.
    answer({{200, "[]"}});
    auto bad = invoke("check_updates", Json{{"instance", vanilla.id}});
    EXPECT_EQ(bad.error.rfind("decoding https://api.modrinth.com/v2/version_files/update", 0), 0u) << bad.error;
    EXPECT_EQ(server.requests().size(), 1u); // the whole check stops there
}
