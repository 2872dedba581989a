/*
 * Tests the version description, asset index and manifest readers. Real fixture files are parsed
 * and their counts checked. Small inline JSON texts probe defaults, ruled arguments and repeated
 * keys, and failure tables pin each error text with its line and column. The asset index has a
 * quick reader for plain indexes alongside the general one: a test checks that both agree on the
 * real fixture, and that texts the quick reader declines still get the general reader's results
 * and messages.
 */
#include <gtest/gtest.h>

#include "mojang/manifest.hpp"
#include "mojang/version.hpp"
#include "support/testing.hpp"

using namespace pb::mojang;

namespace {

// Gives "<ok>" for a successful parse, so a case that was expected to fail shows up as a
// mismatched text instead of calling error() on a value.
std::string err(const pb::Result<VersionJson>& r) { return r ? std::string("<ok>") : r.error().to_string(); }

} // namespace

TEST(VersionReader, ReadsEveryRealDescription) {
    // Expected facts for each fixture: library and natives counts, the Java runtime component,
    // which argument style is present, the asset index id and whether logging is described.
    struct Case {
        std::string file;
        size_t libraries, natives;
        std::string java;
        bool arguments, legacy_args;
        std::string asset_index;
        bool logging;
    };
    // An empty java text stands for a description with no javaVersion, because the check below
    // compares an absent java_version as the empty string.
    std::vector<Case> cases = {
        {"1.21.1", 97, 0, "java-runtime-delta", true, false, "17", true},
        {"1.20.1", 88, 0, "java-runtime-gamma", true, false, "5", true},
        {"26.2", 131, 0, "java-runtime-epsilon", true, false, "32", true},
        {"1.12.2", 39, 5, "jre-legacy", false, true, "1.12", true},
        {"1.8.9", 37, 5, "jre-legacy", false, true, "1.8", true},
        {"1.6.4", 21, 3, "", false, true, "legacy", false},
        {"1.5.2", 13, 4, "jre-legacy", false, true, "pre-1.6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The fixture name doubles as the expected id, so each file's "id" must match its file
        // name.
        auto r = parse_version_json(pbtest::read_file(pbtest::fixture("mojang/versions/" + c.file + ".json")));
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->id, c.file);
        EXPECT_EQ(r->libraries.size(), c.libraries);
        size_t natives = 0;
        // Adds the bool from has_value, counting the libraries that carry a natives map.
        for (const auto& l : r->libraries) natives += l.natives.has_value();
        EXPECT_EQ(natives, c.natives);
        EXPECT_EQ(r->java_version ? r->java_version->component : "", c.java);
        EXPECT_EQ(r->arguments.has_value(), c.arguments);
        EXPECT_EQ(r->minecraft_arguments.has_value(), c.legacy_args);
        // Asserted rather than expected, because the next line dereferences asset_index.
        ASSERT_TRUE(r->asset_index);
        EXPECT_EQ(r->asset_index->id, c.asset_index);
        EXPECT_EQ(r->logging.has_value(), c.logging);
        // The && stops before count() when downloads is absent, and the assert keeps the at() on
        // the next line from throwing.
        ASSERT_TRUE(r->downloads && r->downloads->count("client"));
        EXPECT_FALSE(r->downloads->at("client").url.empty());
    }
}

TEST(VersionReader, RealModernArgumentsHoldRuledElements) {
    auto r = parse_version_json(pbtest::read_file(pbtest::fixture("mojang/versions/1.21.1.json")));
    ASSERT_TRUE(r);
    size_t ruled = 0;
    // Game arguments are a variant of plain strings and RuledArg; this fixture must hold at least
    // one ruled entry and open with a plain string.
    for (const auto& a : r->arguments->game) ruled += std::holds_alternative<RuledArg>(a);
    EXPECT_GT(ruled, 0u);
    EXPECT_EQ(std::get<std::string>(r->arguments->game.front()), "--username");
    EXPECT_EQ(r->java_version->major_version, 21u);
    EXPECT_EQ(r->logging->client->argument, "-Dlog4j.configurationFile=${path}");
}

TEST(VersionReader, ReadsTheRealAssetIndex) {
    auto r = parse_asset_index(pbtest::read_file(pbtest::fixture("mojang/assets/1.12.json")));
    ASSERT_TRUE(r) << r.error().to_string();
    // The 1.12 index holds 1305 objects, and each hash is 40 hex characters long, the length of a
    // SHA-1 hex digest.
    EXPECT_EQ(r->objects.size(), 1305u);
    EXPECT_FALSE(r->virtual_);
    EXPECT_FALSE(r->map_to_resources);
    for (const auto& [name, o] : r->objects) EXPECT_EQ(o.hash.size(), 40u) << name;
}

TEST(VersionReader, DefaultsAndAbsentFields) {
    // An explicit null type reads as absent, a missing jvm list reads as empty, an artifact
    // without url gets the empty url, and an empty extract object gives an empty exclude list.
    auto r = parse_version_json(R"({"id":"x","type":null,"arguments":{"game":["--demo"]},
        "libraries":[{"name":"g:a:1","downloads":{"artifact":{"sha1":"ab"}},"extract":{}}]})");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(r->type);
    ASSERT_EQ(r->arguments->game.size(), 1u);
    EXPECT_EQ(std::get<std::string>(r->arguments->game[0]), "--demo");
    EXPECT_TRUE(r->arguments->jvm.empty());
    EXPECT_EQ(r->libraries[0].downloads->artifact->url, "");
    EXPECT_TRUE(r->libraries[0].extract->exclude.empty());
    // A description holding only an id is accepted, and its library list is empty.
    auto none = parse_version_json(R"({"id":"y"})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->libraries.empty());
}

TEST(VersionReader, RuledArgumentsAndIgnoredOsKeys) {
    // The unknown "extra" key of a ruled argument and the os "version" key do not fail the parse;
    // value may be an array or a single string, and a single string becomes a one-element list.
    auto r = parse_version_json(R"({"id":"x","arguments":{"jvm":[
        {"rules":[{"action":"allow","os":{"name":"osx","version":"^10\\.5"}}],"value":["-a","-b"],"extra":1},
        {"rules":[],"value":"-c"}]}})");
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& first = std::get<RuledArg>(r->arguments->jvm[0]);
    EXPECT_EQ(first.value, (std::vector<std::string>{"-a", "-b"}));
    EXPECT_EQ(*first.rules[0].os->name, "osx");
    EXPECT_EQ(std::get<RuledArg>(r->arguments->jvm[1]).value, std::vector<std::string>{"-c"});
}

TEST(VersionReader, FailureTexts) {
    struct Case { std::string text, expected; };
    std::vector<Case> cases = {
        {R"({"id":"x","libraries":null})", "invalid type: null, expected a sequence at line 1 column 26"},
        {"{\"id\":\"x\",\n\"id\":\"y\"}", "duplicate field `id` at line 2 column 4"},
        {R"({"type":"release"})", "missing field `id` at line 1 column 18"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"id":"x","arguments":{"game":[{"value":["a","b"]}]}})",
         "data did not match any variant of untagged enum Arg at line 1 column 50"},
        {R"({"id":"x","arguments":{"game":[{"rules":[],"value":5}]}})",
         "data did not match any variant of untagged enum Arg at line 1 column 53"},
        {R"({"id":"x","arguments":{"game":[7]}})", "data did not match any variant of untagged enum Arg at line 1 column 32"},
        {R"({"id":"x","assetIndex":{"id":"17"}})", "missing field `url` at line 1 column 34"},
        {R"({"id":"x","logging":{"client":{"argument":"a","file":{"id":"f"}}}})", "missing field `url` at line 1 column 63"},
        {R"({"id":"x","javaVersion":{"component":"c"}})", "missing field `majorVersion` at line 1 column 41"},
        {R"({"id":"x","javaVersion":{"component":"c","majorVersion":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 66"},
        {R"({"id":"x","libraries":[{"name":"a:b:c","size":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 48"},
        {R"({"id":"x","libraries":[{"name":"a:b:c","size":1.5}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 49"},
        {R"({"id":"x","libraries":[{"name":"a:b:c","size":1e3}]})",
         "invalid type: floating point `1000`, expected u64 at line 1 column 49"},
        {"\xEF\xBB\xBF{\"id\":\"x\"}", "expected value at line 1 column 1"},
        {R"({"id":"x"} x)", "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(parse_version_json(c.text)), c.expected) << c.text;
}

TEST(VersionReader, MapsKeepTheLaterOfTwoKeysAndUnknownKeysMayRepeat) {
    // A repeated unknown top-level key is accepted, and inside the natives map the later of two
    // "linux" keys wins, giving "n2".
    auto r = parse_version_json(R"({"id":"x","extra":1,"extra":2,
        "libraries":[{"name":"a:b:c","natives":{"linux":"n1","linux":"n2"}}]})");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->libraries[0].natives->at("linux"), "n2");
}

// The quick path for plain indexes and the general reader agree; anything
// unusual goes to the general reader, which keeps its texts.
TEST(AssetIndexReader, QuickPathAndGeneralReaderAgree) {
    auto real = pbtest::read_file(pbtest::fixture("mojang/assets/1.12.json"));
    auto quick = read_plain_asset_index(real);
    ASSERT_TRUE(quick);
    // The general reader gets the text with a leading space and a trailing newline, which must not
    // change the result.
    auto general = parse_asset_index(" " + real + "\n"); // same result either way
    ASSERT_TRUE(general);
    ASSERT_EQ(quick->objects.size(), general->objects.size());
    for (const auto& [name, o] : quick->objects) {
        // at() throws if the general reader lacks a name that the quick reader found, so each name
        // is checked as well as each hash and size.
        EXPECT_EQ(general->objects.at(name).hash, o.hash);
        EXPECT_EQ(general->objects.at(name).size, o.size);
    }
    struct Case { std::string text; bool quick; std::string result; };
    // quick says whether read_plain_asset_index accepts the text. Escaped names, unknown nested
    // fields and wrong types are declined by it; a repeated object name is accepted, and the later
    // entry wins ("a:cd:2"). 2^64 no longer fits a u64 and is reported as a float.
    std::vector<Case> cases = {
        {R"({"objects":{"a":{"hash":"ab","size":1}},"virtual":true})", true, "a:ab:1 virtual"},
        {R"({"objects":{"a":{"hash":"ab","size":1},"a":{"size":2,"hash":"cd"}},"map_to_resources":true})", true, "a:cd:2 resources"},
        {R"({"objects":{"a\u00e9":{"hash":"ab","size":1}}})", false, "a\xC3\xA9:ab:1"},
        {R"({"objects":{"a":{"hash":"ab","size":1,"extra":[1,{"x":2}]}},"other":{"y":[]}})", false, "a:ab:1"},
        {R"({"objects":{}})", true, ""},
        {R"({"objects":{"a":{"hash":"ab","size":1.0}}})", false, "invalid type: floating point `1`, expected u64 at line 1 column 39"},
        {R"({"objects":{"a":{"hash":"ab","size":01}}})", false, "syntax error while parsing object - unexpected number literal; expected '}' at line 1 column 38"},
        {R"({"objects":{"a":{"hash":"ab"}}})", false, "missing field `size` at line 1 column 29"},
        {R"({"objects":{"a":{"hash":"ab","hash":"cd","size":1}}})", false, "duplicate field `hash` at line 1 column 35"},
        {R"({"objects":{},"virtual":null})", false, "invalid type: null, expected a boolean at line 1 column 28"},
        {R"({"virtual":true})", false, "missing field `objects` at line 1 column 16"},
        {R"({"objects":{"a":{"hash":"ab","size":18446744073709551616}}})", false,
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 56"},
    };
    // Renders an index as name:hash:size for each object, in map order, plus the flags; a failure
    // renders as its error text, and an empty index as "".
    auto show = [](const pb::Result<AssetIndex>& r) {
        if (!r) return r.error().to_string();
        std::string out;
        for (const auto& [n, o] : r->objects) out += n + ":" + o.hash + ":" + std::to_string(o.size);
        if (r->virtual_) out += " virtual";
        if (r->map_to_resources) out += " resources";
        return out;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_plain_asset_index(c.text).has_value(), c.quick) << c.text;
        // The expected result is checked on parse_asset_index for every case, whether or not the
        // quick reader accepted it.
        EXPECT_EQ(show(parse_asset_index(c.text)), c.result) << c.text;
    }
}

// A deeply nested value (from a server or a damaged cache) is refused with a
// message, never a crash.
TEST(VersionReader, DeepNestingIsRefusedNotACrash) {
    // The 53-character prefix is followed by 300000 nested arrays; the refusal comes at column
    // 180, the 127th added bracket, long before the end of the text.
    const size_t depth = 300000;
    std::string text = R"({"latest":{"release":"1","snapshot":"2"},"versions":[)" + std::string(depth, '[') +
                       std::string(depth, ']') + "]}";
    auto m = parse_manifest(text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().to_string(), "recursion limit exceeded at line 1 column 180");
}
