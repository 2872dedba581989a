/*
 * Tests that one field list per type drives reading, tree writing and compact writing alike; the
 * list is a fields template that marks each member as required, defaulted or optional. It also
 * checks the exact texts of reading errors.
 */
#include <gtest/gtest.h>

#include "core/fields.hpp"

namespace toy {

struct Part {
    std::string name;
    std::optional<uint32_t> size;
    bool operator==(const Part&) const = default;
};

template <class V, pb::json::Form<Part> R>
void fields(V& v, R& r) {
    // The record name is what errors quote as the expected type, as in "expected struct Part".
    v.record("struct Part");
    v.req("name", r.name);
    v.opt("size", r.size);
}

struct Box {
    std::string id;
    int64_t created = 0;
    bool open = true;
    std::vector<std::string> tags;
    std::vector<Part> parts;
    std::optional<Part> lid;
    bool operator==(const Box&) const = default;
};

template <class V, pb::json::Form<Box> R>
void fields(V& v, R& r) {
    v.record("struct Box");
    v.req("id", r.id);
    v.req("created", r.created);
    // Defaulted members keep their initialisers when the key is absent, so a minimal Box equals
    // Box{"a", 1}; a present null is still a type error.
    v.def("open", r.open);
    v.def("tags", r.tags);
    v.def("parts", r.parts);
    v.opt("lid", r.lid);
}

} // namespace toy

using pb::Json;

// One field list: the reader takes what both writers write, and the compact
// writer gives the bytes of the compact dump of the tree writer's value.
TEST(FieldList, ReaderAndBothWritersWalkTheSameList) {
    // The second tag is a lone \xff byte, not valid UTF-8; both writers put out the replacement
    // character's bytes EF BF BD for it.
    toy::Box box{"b", -3, false, {"x", "\xff"}, {{"p", 7}, {"q", std::nullopt}}, toy::Part{"l", 1}};
    Json tree = pb::json::record_to_json(box);
    std::string compact;
    pb::json::CompactWriter w(compact);
    pb::json::write_record(w, box);
    EXPECT_EQ(compact, pb::json::compact(tree));
    EXPECT_EQ(compact, R"({"id":"b","created":-3,"open":false,"tags":["x",")"
                       "\xEF\xBF\xBD"
                       R"("],"parts":[{"name":"p","size":7},{"name":"q","size":null}],"lid":{"name":"l","size":1}})");
    // The invalid tag is replaced before the round trip because it is written as the replacement
    // character, not as itself, so it could not read back equal.
    box.tags[1] = "y";
    auto back = pb::json::read_record<toy::Box>(pb::json::record_to_json(box));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, box);

    std::string renamed;
    pb::json::CompactWriter w2(renamed);
    // The extra pair writes "other" as the id field's value; rfind at 0 checks the prefix.
    pb::json::write_record(w2, box, "id", "other");
    EXPECT_EQ(renamed.rfind(R"({"id":"other","created":-3,)", 0), 0u) << renamed;
}

TEST(FieldList, ReadingRules) {
    // The unknown key "x" is ignored and a null lid reads as no lid.
    auto minimal = pb::json::read_record<toy::Box>(Json::parse(R"({"id":"a","created":1,"lid":null,"x":5})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (toy::Box{"a", 1}));
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[]", "invalid type: sequence, expected struct Box"},
        {R"({"created":1})", "missing field `id`"},
        {R"({"id":"a","created":1.5})", "invalid type: floating point `1.5`, expected i64 for field `created`"},
        {R"({"id":"a","created":1,"open":null})", "invalid type: null, expected a boolean for field `open`"},
        {R"({"id":"a","created":1,"parts":{}})", "invalid type: map, expected a sequence for field `parts`"},
        {R"({"id":"a","created":1,"parts":[{"name":"p","size":-1}]})",
         "in field `parts`: invalid value: integer `-1`, expected u32 for field `size`"},
        {R"({"id":"a","created":1,"lid":5})", "in field `lid`: invalid type: integer `5`, expected struct Part"},
    };
    for (const auto& c : cases) {
        auto r = pb::json::read_record<toy::Box>(Json::parse(c.text));
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
}
