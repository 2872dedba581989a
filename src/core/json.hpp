#pragma once
// The one strict JSON reader and the writers every stored file and reply uses.
//
// nlohmann-json alone is too lenient for stored files: it keeps the last of two
// duplicate keys, skips a UTF-8 byte-order mark and converts numbers silently.
// parse_strict refuses duplicates and a BOM; the field readers below check the
// JSON type, integer kind and range, and say what they expected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace pb {

using Json = nlohmann::ordered_json; // declared records: keys in declared order
using Value = nlohmann::json;        // generic values: keys sorted

namespace json {

// Values nested deeper than this are refused ("recursion limit exceeded"):
// deeper values would overflow the stack of the recursive writers and copies.
inline constexpr size_t kMaxDepth = 128;
// Byte offset of the first '[' or '{' (outside strings) nested deeper than
// `limit`, or std::string_view::npos.
size_t nesting_overflow_offset(std::string_view text, size_t limit = kMaxDepth);

// Parses text strictly. Errors read like "duplicate field `id` at line 3 column 9".
Result<Json> parse_strict(std::string_view text);
Result<Value> parse_strict_value(std::string_view text);

// Stored files: two-space indent, line feeds only, no final newline.
// Invalid UTF-8 in strings is replaced, never thrown.
std::string pretty(const Json& v);
std::string pretty(const Value& v);
// Replies and events: compact, invalid UTF-8 replaced.
std::string compact(const Json& v);
std::string compact(const Value& v);
// Appends `text` as a JSON string, quotes included, byte for byte as compact()
// writes it: for event text built without a Json value on a hot path.
void append_quoted(std::string& out, std::string_view text);
// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, no
// surrogates, nothing past U+10FFFF), or 0.
size_t utf8_sequence(std::string_view s, size_t i);

// "string \"x\"", "integer `5`", "boolean `true`", "null", "map", "sequence"...
std::string describe(const Json& v);

// Field readers for records. `obj` must be an object; `key` is the field name.
// Missing required fields fail with "missing field `key`"; wrong types with
// "invalid type: <what>, expected <what>"; range with "invalid value: ...".
// Optional readers treat an absent key and null alike.
Result<std::string> req_string(const Json& obj, std::string_view key);
Result<std::optional<std::string>> opt_string(const Json& obj, std::string_view key);
Result<bool> req_bool(const Json& obj, std::string_view key);
Result<std::optional<bool>> opt_bool(const Json& obj, std::string_view key);
Result<uint32_t> req_u32(const Json& obj, std::string_view key);
Result<std::optional<uint32_t>> opt_u32(const Json& obj, std::string_view key);
Result<uint64_t> req_u64(const Json& obj, std::string_view key);
Result<std::optional<uint64_t>> opt_u64(const Json& obj, std::string_view key);
Result<int64_t> req_i64(const Json& obj, std::string_view key);
Result<std::optional<int64_t>> opt_i64(const Json& obj, std::string_view key);
Result<std::vector<std::string>> req_strings(const Json& obj, std::string_view key);
Result<std::optional<std::vector<std::string>>> opt_strings(const Json& obj, std::string_view key);

// The same checks on a bare value (for array elements and top-level values).
Result<std::string> as_string(const Json& v);
Result<bool> as_bool(const Json& v);
Result<uint32_t> as_u32(const Json& v);
Result<uint64_t> as_u64(const Json& v);
Result<int64_t> as_i64(const Json& v);
Result<double> as_f64(const Json& v);
Result<std::vector<std::string>> as_strings(const Json& v);
// Fails with "invalid type: <what>, expected <expected>" unless v is an object.
Status expect_object(const Json& v, std::string_view expected = "a map");

// Pointer to a member, or nullptr when absent (null counts as present here).
const Json* find(const Json& obj, std::string_view key);

} // namespace json
} // namespace pb
