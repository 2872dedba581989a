// The index reader and writer, the loader rules and the download-host rule.
#include <gtest/gtest.h>

#include "modpack/index.hpp"
#include "modpack/modpack.hpp"
#include "support/testing.hpp"

namespace {

using namespace pb::modpack;

std::string error_of(std::string_view text) {
    auto r = read_index(text);
    return r ? std::string("ok") : r.error().to_string();
}

const char* FILE_OK = R"({"path":"mods/a.jar","hashes":{"sha1":"aa"},"downloads":["https://cdn.modrinth.com/a.jar"],"fileSize":3})";

// Builds a complete index around the given files array, with "minecraft" 1.21.1 as the only
// dependency. Extra text is spliced in just before "files", so it must end with a comma to keep
// the JSON valid, as every caller's extra does.
std::string doc(const std::string& files = "[]", const std::string& extra = "") {
    return R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P",)" + extra +
           R"("files":)" + files + R"(,"dependencies":{"minecraft":"1.21.1"}})";
}

// The real fixture has two files. The second lists only a sha1 hash, and the index still reads and
// passes check_format. choose_loader takes the loader version from the "neoforge" key as written
// and the game version from "minecraft".
TEST(IndexReader, ReadsTheRealPackIndex) {
    auto r = read_index(pbtest::read_file(pbtest::fixture("modrinth/mrpack/the-broken-script.modrinth.index.json")));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->name, "The Broken Script");
    EXPECT_EQ(r->versionId, "1.21.1-neoforge-21.1.249");
    EXPECT_EQ(r->summary, "The Broken Script pour Prism Launcher");
    ASSERT_EQ(r->files.size(), 2u);
    EXPECT_EQ(r->files[0].fileSize, 266853690u);
    EXPECT_EQ(r->files[0].env->at("client"), "required");
    EXPECT_EQ(r->files[1].hashes.count("sha512"), 0u); // only sha1: still accepted
    EXPECT_TRUE(check_format(*r).ok());
    auto loader = choose_loader(r->dependencies);
    ASSERT_TRUE(loader.ok());
    EXPECT_EQ(loader->loader, "neoforge");
    EXPECT_EQ(loader->loaderVersion, "21.1.249");
    EXPECT_EQ(loader->gameVersion, "1.21.1");
}

// The reader tolerates unknown keys at any depth, null for the optional summary and env, the
// largest u64 fileSize, and trailing whitespace. formatVersion 2 is accepted too: reading does not
// check the version, and check_format does, as PackRulesAfterReading shows.
TEST(IndexReader, AcceptsWhatTheFormatAllows) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"extra keys anywhere", doc(R"([{"path":"a","hashes":{"sha1":"1"},"downloads":[],"fileSize":0,"x":[1,{}]}])",
                                    R"("extra":{"deep":[null]},)")},
        {"summary null", doc("[]", R"("summary":null,)")},
        {"env null", doc(R"([{"path":"a","hashes":{},"env":null,"downloads":[],"fileSize":0}])")},
        {"largest fileSize", doc(R"([{"path":"a","hashes":{},"downloads":[],"fileSize":18446744073709551615}])")},
        {"formatVersion 2 reads", R"({"formatVersion":2,"game":"minecraft","versionId":"1","name":"P","files":[],"dependencies":{}})"},
        {"whitespace after", doc() + " \n\t"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), "ok") << c.what;
}

// Each expected error is the full chain: the "invalid modrinth.index.json" prefix, then the path
// of fields and elements, then the leaf cause. 1.0 is refused as a float even though it is
// integral. The duplicate `path` inside a file element is reported without the files/element path.
TEST(IndexReader, RefusesWhatTheFormatDoesNot) {
    struct Case {
        std::string text;
        std::string error; // the whole chain
    };
    std::string f = std::string("[") + FILE_OK + "]";
    const Case cases[] = {
        {R"({"formatVersion":1.0,"game":"minecraft","versionId":"1","name":"P","files":[],"dependencies":{}})",
         "invalid modrinth.index.json: invalid type: floating point `1`, expected u32 for field `formatVersion`"},
        {R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","name":"Q","files":[],"dependencies":{}})",
         "invalid modrinth.index.json: duplicate field `name`"},
        {doc(R"([{"path":"a","hashes":{},"downloads":[],"fileSize":-1}])"),
         "invalid modrinth.index.json: field `files` element 0: invalid value: integer `-1`, expected u64 for field `fileSize`"},
        {doc(R"([{"path":"a","hashes":{},"fileSize":0}])"),
         "invalid modrinth.index.json: field `files` element 0: missing field `downloads`"},
        {doc(R"([{"path":"a","hashes":{"sha1":1},"downloads":[],"fileSize":0}])"),
         "invalid modrinth.index.json: field `files` element 0: field `hashes`: field `sha1`: invalid type: integer `1`, expected a string"},
        {doc(R"({"a":1})"), "invalid modrinth.index.json: field `files`: invalid type: map, expected a sequence"},
        {doc(R"([{"path":"a","hashes":{},"env":null,"downloads":[],"fileSize":0,"path":"b"}])"),
         "invalid modrinth.index.json: duplicate field `path`"},
        {R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","files":[]})",
         "invalid modrinth.index.json: missing field `dependencies`"},
        {R"({"formatVersion":1,"game":null,"versionId":"1","name":"P","files":[],"dependencies":{}})",
         "invalid modrinth.index.json: invalid type: null, expected a string for field `game`"},
        {"[]", "invalid modrinth.index.json: invalid type: sequence, expected struct Index"},
        {doc() + " x", ""},
        {std::string("{\"name\":\"\xff\"}"), "modrinth.index.json is not valid UTF-8"},
    };
    // An empty expected error pins only the prefix; the trailing-garbage case uses it. Bad UTF-8
    // is reported with its own message and not through the parse chain, so its text has no
    // "invalid" prefix.
    for (const auto& c : cases) {
        auto got = error_of(c.text);
        if (c.error.empty()) EXPECT_TRUE(got.starts_with("invalid modrinth.index.json: ")) << got;
        else EXPECT_EQ(got, c.error) << c.text;
    }
}

// Every case here reads successfully, and check_format applies the pack rules afterwards. It
// rejects formatVersion 2 and any game other than exactly lowercase "minecraft". It also requires
// a "minecraft" dependency, so a loader entry alone fails.
TEST(IndexReader, PackRulesAfterReading) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"formatVersion":2,"game":"minecraft","versionId":"1","name":"P","files":[],"dependencies":{"minecraft":"1"}})",
         "Unsupported modpack format"},
        {R"({"formatVersion":1,"game":"Minecraft","versionId":"1","name":"P","files":[],"dependencies":{"minecraft":"1"}})",
         "Unsupported modpack format"},
        {R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","files":[],"dependencies":{"fabric-loader":"1"}})",
         "modpack has no Minecraft version"},
        {R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"P","files":[],"dependencies":{"minecraft":"1"}})",
         ""},
    };
    for (const auto& c : cases) {
        auto r = read_index(c.text);
        ASSERT_TRUE(r.ok());
        auto st = check_format(*r);
        // A passing check maps to the empty string, so the last case expects "".
        EXPECT_EQ(st ? "" : st.error().to_string(), c.error) << c.text;
    }
}

// Top-level keys come out in declared order, not sorted, with two-space indentation. A nullopt
// summary is written as null rather than left out. Hashes print sha1 before sha512 although they
// were set the other way round. Quotes and newlines are escaped, while é is written as is.
TEST(IndexWriter, PrettyPrintsInDeclaredOrder) {
    Index x;
    x.game = "minecraft";
    x.versionId = "2.1";
    x.name = "Pack \"é\"\n";
    x.summary = std::nullopt;
    x.dependencies = {{"minecraft", "1.21.1"}};
    PackFile f;
    f.path = "mods/a.jar";
    f.hashes = {{"sha512", "bb"}, {"sha1", "aa"}};
    f.downloads = {"https://cdn.modrinth.com/a.jar"};
    f.fileSize = 3;
    x.files = {f};
    EXPECT_EQ(write_index(x), R"({
  "formatVersion": 1,
  "game": "minecraft",
  "versionId": "2.1",
  "name": "Pack \"é\"\n",
  "summary": null,
  "files": [
    {
      "path": "mods/a.jar",
      "hashes": {
        "sha1": "aa",
        "sha512": "bb"
      },
      "downloads": [
        "https://cdn.modrinth.com/a.jar"
      ],
      "fileSize": 3
    }
  ],
  "dependencies": {
    "minecraft": "1.21.1"
  }
})");
    // Writing then reading gives back an Index equal to the original.
    auto back = read_index(write_index(x));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, x);

    // An empty files array prints as "[]" on the same line, not as an open and close bracket split
    // over two lines.
    Index empty = x;
    empty.files.clear();
    empty.summary = "s";
    EXPECT_NE(write_index(empty).find("\"files\": [],\n"), std::string::npos);
}

// On import, fabric-loader wins over forge and quilt-loader wins over neoforge. Forge's version
// comes back prefixed with the game version, so 47.2.0 becomes "1.20.1-47.2.0". With no known
// loader key the result is vanilla with no version. On export, forge strips that prefix even when
// it is doubled, and passes a plain version through. Fabric with no version emits only minecraft,
// and vanilla drops its version.
TEST(LoaderRules, ChoiceOnImportAndKeysOnExport) {
    struct Import {
        TextMap deps;
        const char* loader;
        std::optional<std::string> version;
    };
    const Import imports[] = {
        {{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15"}, {"forge", "47.2.0"}}, "fabric", "0.15"},
        {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}, "forge", "1.20.1-47.2.0"},
        {{{"minecraft", "1.20.1"}, {"quilt-loader", "0.2"}, {"neoforge", "21"}}, "quilt", "0.2"},
        {{{"minecraft", "1.20.1"}, {"neoforge", "21"}}, "neoforge", "21"},
        {{{"minecraft", "1.20.1"}, {"other", "x"}}, "vanilla", std::nullopt},
    };
    for (const auto& c : imports) {
        auto r = choose_loader(c.deps);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->loader, c.loader);
        EXPECT_EQ(r->loaderVersion, c.version);
    }
    struct Export {
        const char* loader;
        std::optional<std::string> version;
        TextMap deps;
    };
    const Export exports[] = {
        {"forge", "1.20.1-47.2.0", {{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}},
        {"forge", "1.20.1-1.20.1-47.2.0", {{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}},
        {"forge", "47.2.0", {{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}},
        {"fabric", std::nullopt, {{"minecraft", "1.20.1"}}},
        {"fabric", "0.15", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15"}}},
        {"quilt", "0.2", {{"minecraft", "1.20.1"}, {"quilt-loader", "0.2"}}},
        {"neoforge", "21", {{"minecraft", "1.20.1"}, {"neoforge", "21"}}},
        {"vanilla", "x", {{"minecraft", "1.20.1"}}},
    };
    for (const auto& c : exports) EXPECT_EQ(export_dependencies("1.20.1", c.loader, c.version), c.deps) << c.loader;
    // Export then import gives the Forge version back.
    auto back = choose_loader(export_dependencies("1.20.1", "forge", "1.20.1-47.2.0"));
    EXPECT_EQ(back->loaderVersion, "1.20.1-47.2.0");
}

// Only https is allowed, and the host must equal one of the four names exactly, compared
// case-insensitively. Subdomains, longer suffixes and the bare parent domain are refused. User
// info, a port and a query do not matter. A listed host name that appears only in the path or
// after a '#' does not count. Schemeless, empty and non-URL text is refused.
TEST(DownloadHosts, OnlyHttpsOnTheFourHosts) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://cdn.modrinth.com/data/a/b.jar", true},
        {"https://CDN.Modrinth.COM/data/a/b.jar", true},
        {"https://github.com/o/r/releases/download/v/a.jar", true},
        {"https://raw.githubusercontent.com/o/r/main/a.jar", true},
        {"https://gitlab.com/o/r/-/raw/a.jar", true},
        {"https://user:pw@cdn.modrinth.com:8443/a.jar?x=1", true},
        {"http://cdn.modrinth.com/a.jar", false},
        {"ftp://cdn.modrinth.com/a.jar", false},
        {"https://x.cdn.modrinth.com/a.jar", false},
        {"https://cdn.modrinth.com.evil.test/a.jar", false},
        {"https://modrinth.com/a.jar", false},
        {"https://evil.test/cdn.modrinth.com/a.jar", false},
        {"https://evil.test#@cdn.modrinth.com/", false},
        {"cdn.modrinth.com/a.jar", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_download(c.url), c.allowed) << c.url;
}

} // namespace
