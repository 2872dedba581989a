// The catalogue vocabulary: identifiers, query encoding, loader lists, version
// records (also read from real catalogue replies) and the version choice.
#include <gtest/gtest.h>

#include <string>

#include "modrinth/api.hpp"
#include "modrinth/pick.hpp"
#include "modrinth/version.hpp"
#include "support/testing.hpp"

using namespace pb;
using namespace pb::modrinth;

namespace {

// Parses a stored JSON file strictly. On a parse failure it fails the test and returns an empty
// Value, so later checks fail instead of crashing.
Value read_fixture(const std::string& rel) {
    auto v = json::parse_strict_value(pbtest::read_file(pbtest::fixture(rel)));
    EXPECT_TRUE(v.ok()) << rel;
    return v.ok() ? *v : Value();
}

// Copies the elements of a JSON array into a vector, the form parse_version takes.
std::vector<Value> as_list(const Value& arr) { return std::vector<Value>(arr.begin(), arr.end()); }

// A minimal readable version record: project P, a version number of the id plus ".0", the given
// loaders and an empty file list.
Value version_obj(const std::string& id, std::vector<std::string> loaders) {
    return Value{{"id", id},
                 {"project_id", "P"},
                 {"version_number", id + ".0"},
                 {"loaders", loaders},
                 {"files", Value::array()}};
}

} // namespace

// The accepted ids run from 1 to 64 characters of letters, digits, hyphens and underscores. Every
// refused id gets one and the same message. The refused cases are empty, 65 characters long, or
// hold a space, slash, dot, percent sign, question mark, newline or non-ASCII bytes.
TEST(ModrinthId, AcceptsAndRejects) {
    for (const std::string& ok : std::vector<std::string>{"AANobbMI", "a", std::string(64, 'x'), "fabric-api_2-X9"}) EXPECT_TRUE(check_id(ok).ok()) << ok;
    for (const std::string& bad : std::vector<std::string>{"", std::string(65, 'x'), "a b", "a/b", "a.b", "caf\xc3\xa9", "..", "a%2F", "a?b", "a\nb"}) {
        auto st = check_id(bad);
        ASSERT_FALSE(st.ok()) << bad;
        EXPECT_EQ(st.error().to_string(), "invalid Modrinth id");
    }
}

// The encoding is form-style. Letters, digits and *-._ stay as they are, and a space becomes "+".
// Every other byte, including ~, / and +, becomes an uppercase %XX. encode_list first writes the
// strings as a JSON array, escaping quotes and backslashes, then encodes that text the same way.
TEST(ModrinthQuery, EncodesFormStyle) {
    EXPECT_EQ(encode_query("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(encode_query("better sky & \"x\""), "better+sky+%26+%22x%22");
    EXPECT_EQ(encode_query("caf\xc3\xa9~/+"), "caf%C3%A9%7E%2F%2B");
    EXPECT_EQ(encode_list({"fabric"}), "%5B%22fabric%22%5D");
    EXPECT_EQ(encode_list({"a\"b\\c", "\xc3\xa9"}), "%5B%22a%5C%22b%5C%5Cc%22%2C%22%C3%A9%22%5D");
}

// vanilla maps to no filter, and quilt to quilt plus fabric. Any other name, even an empty one or
// one in another case, passes through as a list holding only itself.
TEST(ModrinthLoaders, FilterTable) {
    EXPECT_TRUE(loader_filter("vanilla").empty());
    EXPECT_EQ(loader_filter("quilt"), (std::vector<std::string>{"quilt", "fabric"}));
    EXPECT_EQ(loader_filter("neoforge"), (std::vector<std::string>{"neoforge"}));
    EXPECT_EQ(loader_filter(""), (std::vector<std::string>{""}));
    EXPECT_EQ(loader_filter("Quilt"), (std::vector<std::string>{"Quilt"}));
}

// loaders comes before game_versions. A filter that is absent or empty is left out, and with
// neither filter no "?" is added.
TEST(ModrinthVersionsUrl, FiltersInOrder) {
    EXPECT_EQ(versions_url("P7dR8mSH", std::nullopt, std::vector<std::string>{}),
              "https://api.modrinth.com/v2/project/P7dR8mSH/version");
    EXPECT_EQ(versions_url("x", std::vector<std::string>{"fabric"}, std::vector<std::string>{"1.21.1"}),
              "https://api.modrinth.com/v2/project/x/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D");
    EXPECT_EQ(versions_url("x", std::vector<std::string>{}, std::vector<std::string>{"1.21.1"}),
              "https://api.modrinth.com/v2/project/x/version?game_versions=%5B%221.21.1%22%5D");
}

// Real catalogue replies are read. The chunky fixture is a filtered list of one version, with a
// single required dependency and a primary file whose URL starts with the CDN prefix. The others
// are a raw list, an empty list, and one version inside a recorded response body.
TEST(ModrinthRecords, ReadsRealVersionLists) {
    auto chunky = parse_version(as_list(read_fixture("modrinth/api/project-chunky-versions-fabric-1.21.1.json")));
    ASSERT_EQ(chunky.size(), 1u);
    EXPECT_EQ(chunky[0].id, "dPliWter");
    EXPECT_EQ(chunky[0].project_id, "fALzjamp");
    EXPECT_EQ(chunky[0].version_number, "1.4.16");
    EXPECT_EQ(chunky[0].loaders, (std::vector<std::string>{"fabric"}));
    ASSERT_EQ(chunky[0].dependencies.size(), 1u);
    EXPECT_EQ(chunky[0].dependencies[0].dependency_type, "required");
    ASSERT_EQ(chunky[0].files.size(), 1u);
    EXPECT_TRUE(chunky[0].files[0].primary);
    EXPECT_TRUE(chunky[0].files[0].hash("sha512").has_value());
    EXPECT_TRUE(chunky[0].files[0].url.rfind(std::string(CDN_PREFIX), 0) == 0);

    // parse_version drops entries it cannot read, so equal sizes prove every entry of the raw list
    // is readable.
    auto raw = read_fixture("modrinth/api/project-nucledoom-versions.raw.json");
    EXPECT_EQ(parse_version(as_list(raw)).size(), raw.size());
    EXPECT_TRUE(parse_version(as_list(read_fixture("modrinth/api/project-entityculling-versions-neoforge-empty.json"))).empty());
    auto cassette = read_fixture("modrinth/api/version_file-sha1.cassette.json");
    auto sodium = read_version(cassette["response"]["body"]);
    ASSERT_TRUE(sodium.ok()) << sodium.error().to_string();
    EXPECT_EQ(sodium->project_id, "AANobbMI");
}

// A version needs only id, project_id, version_number and files. Game versions, loaders and
// dependencies default to empty.
TEST(ModrinthRecords, DefaultsAndRefusals) {
    Value bare{{"id", "v"}, {"project_id", "p"}, {"version_number", "1"}, {"files", Value::array()}};
    auto r = read_version(bare);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->game_versions.empty() && r->loaders.empty() && r->dependencies.empty());

    // Each case changes the bare record and expects an exact error text. The text names the inner
    // problem first, then each enclosing field in turn.
    struct Case {
        const char* name;
        Value change;
        const char* error;
    };
    std::vector<Case> cases = {
        {"no files", Value{{"files", nullptr}}, "missing field `files`"},
        {"loaders null", Value{{"loaders", nullptr}}, "invalid type: null, expected a sequence for field `loaders`"},
        {"loader not text", Value{{"loaders", {"fabric", 5}}}, "invalid type: integer `5`, expected a string for field `loaders`"},
        {"dep without type", Value{{"dependencies", {{{"project_id", "x"}}}}},
         "missing field `dependency_type` for field `dependencies`"},
        {"negative size",
         Value{{"files", {{{"url", "u"}, {"filename", "f"}, {"primary", true}, {"size", -1}, {"hashes", Value::object()}}}}},
         "invalid value: integer `-1`, expected u64 for field `size` for field `files`"},
        {"hash not text",
         Value{{"files", {{{"url", "u"}, {"filename", "f"}, {"primary", true}, {"size", 1u}, {"hashes", {{"sha1", 1}}}}}}},
         "invalid type: integer `1`, expected a string for field `hashes` for field `files`"},
    };
    for (const auto& c : cases) {
        Value v = bare;
        for (auto& [k, val] : c.change.items()) {
            // A null files value in a case means removing the key. Any other change is written
            // over the bare record's field.
            if (val.is_null() && k == "files") v.erase(k);
            else v[k] = val;
        }
        auto got = read_version(v);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().to_string(), c.error) << c.name;
    }

    // A null version_id reads as absent, and so does a project_id that is not there at all.
    auto dep = read_dep(Json{{"version_id", nullptr}, {"dependency_type", "optional"}});
    ASSERT_TRUE(dep.ok());
    EXPECT_FALSE(dep->version_id || dep->project_id);
}

// The record without an id is skipped, while the two readable ones keep their order.
TEST(ModrinthRecords, ParseDropsUnreadableKeepsOrder) {
    Value broken = version_obj("b", {});
    broken.erase("id");
    auto got = parse_version({version_obj("a", {}), broken, version_obj("c", {})});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, "a");
    EXPECT_EQ(got[1].id, "c");
}

// choose_version takes the first version that lists the instance loader. For forge, which none
// lists, it falls back to the first version in catalogue order. An empty list gives nothing.
// loaders_for_type gives no loaders for resource packs or for vanilla mods, and the filter list
// otherwise.
TEST(ModrinthPick, InstanceLoaderFirstCatalogueOrderKept) {
    auto versions = parse_version({version_obj("f1", {"fabric"}), version_obj("q1", {"quilt", "fabric"}),
                                   version_obj("f2", {"fabric"}), version_obj("q2", {"quilt"})});
    EXPECT_EQ(choose_version(versions, "quilt")->id, "q1");
    EXPECT_EQ(choose_version(versions, "fabric")->id, "f1");
    EXPECT_EQ(choose_version(versions, "forge")->id, "f1");
    EXPECT_FALSE(choose_version({}, "fabric").has_value());
    EXPECT_TRUE(loaders_for_type("resourcepack", "fabric").empty());
    EXPECT_TRUE(loaders_for_type("mod", "vanilla").empty());
    EXPECT_EQ(loaders_for_type("mod", "quilt"), (std::vector<std::string>{"quilt", "fabric"}));
}
