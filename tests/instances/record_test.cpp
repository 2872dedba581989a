// instance.json: the record's reading rules, its written form and the store.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "instances/instance.hpp"
#include "support/testing.hpp"

using pb::Instance;
using pb::Result;
using pb::ContentEntry;
using pb::PackSource;
namespace instances = pb::instances;
namespace json = pb::json;

namespace {

// Only these six fields are given, so every other field comes from its default.
const char* MINIMAL = R"({"id":"a","name":"A","gameVersion":"1.21.1","loader":"vanilla","memoryMb":2048,"created":5})";

// Parses strictly, then converts. An error from either stage reaches the test through the Result.
Result<Instance> parse(const std::string& text) {
    PB_ASSIGN(auto doc, json::parse_strict(text));
    return instances::instance_from_json(doc);
}

} // namespace

// Absent optionals are written as null, and the flags default to pebblehornMod true and the rest
// false. Every key appears in a fixed order.
TEST(InstanceRecord, MinimalFileTakesDefaultsAndWritesAll23Keys) {
    auto r = parse(MINIMAL);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->pebblehornMod);
    EXPECT_FALSE(r->clientEdition || r->perfDone || r->brindlePack || r->pvpPackDone);
    EXPECT_FALSE(r->uiPack.has_value());
    EXPECT_TRUE(r->content.empty());
    EXPECT_EQ(r->playTimeSecs, 0u);
    EXPECT_EQ(instances::instance_reply_json(*r),
              R"({"id":"a","name":"A","gameVersion":"1.21.1","loader":"vanilla","loaderVersion":null,)"
              R"("versionId":null,"memoryMb":2048,"javaPath":null,"jvmArgs":"","width":null,"height":null,)"
              R"("icon":null,"created":5,"lastPlayed":null,"playTimeSecs":0,"content":[],"pack":null,)"
              R"("pebblehornMod":true,"clientEdition":false,"perfDone":false,"uiPack":null,)"
              R"("brindlePack":false,"pvpPackDone":false})");
}

// Unknown keys such as "extra" and "other" are ignored. enabled defaults to true, and a written
// entry lists every field, null where unset.
TEST(InstanceRecord, ContentEntryAndPackKeepTheirOrderAndDefaults) {
    auto r = parse(R"({"id":"a","name":"A","gameVersion":"1","loader":"fabric","memoryMb":1,"created":1,
        "content":[{"kind":"mod","filename":"x.jar","title":"x","extra":1}],
        "pack":{"name":"P","other":true}})");
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->content.size(), 1u);
    EXPECT_TRUE(r->content[0].enabled);
    EXPECT_EQ(json::compact(instances::content_entry_to_json(r->content[0])),
              R"({"kind":"mod","filename":"x.jar","title":"x","projectId":null,"versionId":null,)"
              R"("versionNumber":null,"sha1":null,"sha512":null,"size":null,"downloadUrl":null,)"
              R"("iconUrl":null,"incompatible":[],"world":null,"fromPack":false,"enabled":true})");
    EXPECT_EQ(json::compact(instances::pack_source_to_json(*r->pack)),
              R"({"projectId":null,"versionId":null,"name":"P","versionNumber":null,"iconUrl":null})");
}

// Each bad file must fail, with an error containing the given part. The cases cover a missing
// required field, memoryMb below zero or past 32 bits, a repeated key, an entry without a title
// and a flag of the wrong type.
TEST(InstanceRecord, RefusesBadFiles) {
    struct Case {
        std::string text;
        std::string error_part;
    } cases[] = {
        {R"({"id":"a","name":"A","gameVersion":"1","loader":"vanilla","created":5})", "missing field `memoryMb`"},
        {R"({"id":"a","name":"A","gameVersion":"1","loader":"vanilla","memoryMb":-1,"created":5})", "memoryMb"},
        {R"({"id":"a","name":"A","gameVersion":"1","loader":"vanilla","memoryMb":4294967296,"created":5})",
         "memoryMb"},
        {R"({"id":"a","id":"b","name":"A","gameVersion":"1","loader":"vanilla","memoryMb":1,"created":5})",
         "duplicate field `id`"},
        {R"({"id":"a","name":"A","gameVersion":"1","loader":"vanilla","memoryMb":1,"created":5,
             "content":[{"kind":"mod","filename":"x.jar"}]})",
         "missing field `title`"},
        {R"({"id":"a","name":"A","gameVersion":"1","loader":"vanilla","memoryMb":1,"created":5,"perfDone":"yes"})",
         "perfDone"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos) << r.error().to_string();
    }
}

// The record uses extreme values: control characters, quotes, invalid UTF-8, integer limits, a
// default ContentEntry and a partly empty pack. For both this record and the minimal one, the
// hand-built reply text must match the compact dump exactly.
TEST(InstanceRecord, DirectReplyFormMatchesTheCompactDumpOfTheRecord) {
    Instance full;
    full.id = "full";
    full.name = "Quote \" backslash \\ tab \t bell \x07 del \x7f é 世界";
    full.gameVersion = "1.21.1";
    full.loader = "fabric";
    full.loaderVersion = "0.16.5";
    full.memoryMb = 4294967295u;
    full.javaPath = "/usr/bin/java";
    full.jvmArgs = "-Xss2m \n-Dx=\"y\"";
    full.width = 0;
    full.icon = std::string("bad \xff\xfe utf-8 \xe2\x82");
    full.created = -42;
    full.lastPlayed = INT64_MIN;
    full.playTimeSecs = UINT64_MAX;
    ContentEntry e;
    e.kind = "mod";
    e.filename = "x.jar";
    e.title = "</script>\x01";
    e.size = 0;
    e.incompatible = {"a", "", "\"q\""};
    e.world = "World";
    e.fromPack = true;
    e.enabled = false;
    full.content = {e, ContentEntry{}};
    full.pack = PackSource{std::nullopt, "v", "Pack", std::nullopt, "u"};
    full.uiPack = false;
    auto minimal = parse(MINIMAL);
    ASSERT_TRUE(minimal);
    for (const auto& inst : {full, *minimal})
        EXPECT_EQ(instances::instance_reply_json(inst), json::compact(instances::instance_to_json(inst)));
}
