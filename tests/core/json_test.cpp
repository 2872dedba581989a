#include <gtest/gtest.h>

#include "core/json.hpp"

namespace {
std::string nested(size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
}
} // namespace

TEST(StrictJson, NestingIsLimitedSoWritersCannotOverflowTheStack) {
    EXPECT_TRUE(pb::json::parse_strict(nested(pb::json::kMaxDepth)));
    auto deep = pb::json::parse_strict_value(nested(200000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 129");

    // Brackets inside strings do not count; the position names the bracket that goes too deep.
    std::string text = "{\"a\": \"[[[[{{\",\n \"b\": " + nested(200, "[", "]") + "}";
    auto r = pb::json::parse_strict(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 2 column 134");
}

TEST(StrictJson, DuplicateKeysAndByteOrderMarkAreRefused) {
    struct Case { std::string text; std::string error; };
    for (const auto& c : {Case{"{\"a\":1,\"a\":2}", "duplicate field `a`"},
                          Case{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"}}) {
        auto r = pb::json::parse_strict(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
}
