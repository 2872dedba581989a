/*
 * Checks the strict JSON reader and the writers. Strict parsing refuses nesting past
 * pb::json::kMaxDepth, duplicate keys and a leading byte order mark, each with a fixed message
 * that names line and column. as_u32 and as_u64 accept exactly the ends of their ranges.
 * append_quoted must yield, byte for byte, what compact gives for the same string.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"

namespace {
// Builds depth openers followed by as many closers, so nested(3) is "[[[]]]"; open and close may
// be any strings.
std::string nested(size_t depth, const std::string& open = "[", const std::string& close = "]") {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
}
// {"a":{"a":...0...}} with `depth` objects.
std::string objects(size_t depth) {
    std::string s = "0";
    // Wraps the previous text on each round, so objects(2) is {"a":{"a":0}}; each level adds five
    // characters before its value.
    for (size_t i = 0; i < depth; ++i) s = "{\"a\":" + s + "}";
    return s;
}
} // namespace

TEST(StrictJson, NestingIsLimitedSoWritersCannotOverflowTheStack) {
    // Exactly kMaxDepth levels still parse, for arrays and for objects.
    EXPECT_TRUE(pb::json::parse_strict(nested(pb::json::kMaxDepth)));
    EXPECT_TRUE(pb::json::parse_strict(objects(pb::json::kMaxDepth)));
    struct Case { std::string text; std::string error; };
    // The first bracket past the limit is the 129th '[' at column 129, so the limit here is 128
    // levels. With an outer '[' at column 1, object k opens at column 5k-3, so the 128th object,
    // the 129th level, opens at column 637.
    for (const auto& c : {Case{nested(pb::json::kMaxDepth + 1), "recursion limit exceeded at line 1 column 129"},
                          Case{"[" + objects(pb::json::kMaxDepth) + "]",
                               "recursion limit exceeded at line 1 column 637"}}) {
        auto r = pb::json::parse_strict(c.text);
        ASSERT_FALSE(r) << c.text.size();
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // 200000 levels fail at the same column as 129 levels, so the depth check ends the parse
    // before it goes any deeper.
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

TEST(JsonReaders, UnsignedRangeEnds) {
    struct Case { std::string text; bool u64; std::string expect; };
    // 4294967295 and 18446744073709551615 are the largest u32 and u64; one past the u32 end, and
    // -1 as a u64, fail with a message naming the type.
    for (const auto& c : {Case{"4294967295", false, "4294967295"},
                          Case{"4294967296", false, "invalid value: integer `4294967296`, expected u32"},
                          Case{"18446744073709551615", true, "18446744073709551615"},
                          Case{"-1", true, "invalid value: integer `-1`, expected u64"}}) {
        auto v = pb::json::parse_strict(c.text);
        ASSERT_TRUE(v) << c.text;
        std::string got;
        if (c.u64) {
            auto r = pb::json::as_u64(*v);
            got = r ? std::to_string(*r) : r.error().to_string();
        } else {
            auto r = pb::json::as_u32(*v);
            got = r ? std::to_string(*r) : r.error().to_string();
        }
        EXPECT_EQ(got, c.expect) << c.text;
    }
}

// The hand-written string writer gives exactly the serialiser's text, also for
// control characters, escapes, non-ASCII text and bytes that are not UTF-8.
TEST(JsonWriters, AppendQuotedIsTheSerialisersText) {
    const std::string cases[] = {
        "",
        "plain [main/INFO]: Setting user: Steve",
        "quote \" backslash \\ slash /",
        std::string("controls \x01\x1f\b\f\n\r\t end", 21),
        std::string("nul \0 inside", 12),
        "del \x7f stays",
        "ü 漢字 😀 \xE2\x80\xA8 line separator",
        "bad \xff byte",
        "truncated \xE6\x97",
        "overlong \xC0\xAF and \xE0\x80\xAF",
        "surrogate \xED\xA0\x80 half",
        "past the last code point \xF4\x90\x80\x80 and \xF5\x80\x80\x80",
        "bad end \xC3",
    };
    // Appending after a prefix checks that append_quoted adds to out rather than replacing it; a
    // failure prints the expected text.
    for (const auto& text : cases) {
        std::string out = "prefix:";
        pb::json::append_quoted(out, text);
        EXPECT_EQ(out, "prefix:" + pb::json::compact(pb::Json(text))) << pb::json::compact(pb::Json(text));
    }
}
