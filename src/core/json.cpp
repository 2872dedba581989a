/*
 * Parses JSON text into nlohmann values strictly and reads typed fields from them, with error
 * messages worded like a record reader's. parse_impl drives nlohmann's SAX parser through
 * StrictSax, which builds the tree itself so it can reject duplicate keys and stop at a nesting
 * cap. When the cap trips, nesting_overflow_offset rescans the text to give a line and column.
 * Output goes through dump_impl, except append_quoted, which escapes strings by hand and falls
 * back to compact when the bytes are not valid UTF-8. The as_* converters check type and range,
 * and req and opt wrap them so that a failure names the field.
 */
#include "core/json.hpp"

#include "core/fields.hpp"

#include <limits>
#include <set>

#include <fmt/format.h>

namespace pb::json {
namespace {

// SAX handler that builds a value like nlohmann's DOM parser, but refuses
// duplicate keys.
template <class J>
class StrictSax : public nlohmann::json_sax<J> {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    // Holds a reference, so the caller's root must outlive the handler; parse_impl keeps both on
    // its stack.
    explicit StrictSax(J& root) : root_(root) {}

    // Every scalar event goes through put, which stores the value in whatever container is open,
    // or as the root when none is.
    bool null() override { return put(J(nullptr)); }
    bool boolean(bool v) override { return put(J(v)); }
    bool number_integer(number_integer_t v) override { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
    // The float's source text is ignored; only the parsed number is kept.
    bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
    bool string(string_t& v) override { return put(J(std::move(v))); }
    bool binary(binary_t& v) override { return put(J::binary(std::move(v))); }

    // The depth check runs before anything is placed. The new object becomes the target of later
    // values, and it gets a fresh key set, so the same name may appear in sibling or nested
    // objects.
    bool start_object(std::size_t) override {
        if (too_deep()) return false;
        J* slot = place(J::object());
        if (!slot) return false;
        stack_.push_back(slot);
        keys_.emplace_back();
        return true;
    }
    // Insert fails only on a repeat within the current object; returning false stops the parse
    // with error_ set. The key waits in pending_key_ for the next value event.
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        pending_key_ = std::move(k);
        return true;
    }
    // stack_ and keys_ are pushed and popped together, so they always have the same length.
    bool end_object() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    // Arrays push an unused key set too, only to keep keys_ in step with stack_.
    bool start_array(std::size_t) override {
        if (too_deep()) return false;
        J* slot = place(J::array());
        if (!slot) return false;
        stack_.push_back(slot);
        keys_.emplace_back();
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        // nlohmann prefixes "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        auto pos = error_.find("] ");
        // A message without "] " is kept whole.
        if (pos != std::string::npos) error_ = error_.substr(pos + 2);
        return false;
    }

    const std::string& error() const { return error_; }
    bool deep() const { return deep_; }

private:
    // Compares the number of open containers with kMaxDepth. Setting deep_ lets parse_impl tell a
    // depth stop from other failures, since error_ stays empty here.
    bool too_deep() {
        if (stack_.size() < kMaxDepth) return false;
        deep_ = true;
        return true;
    }

    bool put(J&& v) { return place(std::move(v)) != nullptr; }

    // The returned pointer is pushed when the value is a container. It stays usable because
    // nothing is added to the parent while that child is open.
    J* place(J&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        // operator[] creates the member; key() has already refused repeats, so this is always a
        // new member.
        auto& slot = (*top)[pending_key_];
        slot = std::move(v);
        return &slot;
    }

    J& root_;
    std::vector<J*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
    std::string error_;
    bool deep_ = false;
};

template <class J>
Result<J> parse_impl(std::string_view text) {
    // A leading UTF-8 byte order mark is refused with the wording used for text that has no value
    // at its start.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return Error("expected value at line 1 column 1");
    J root;
    StrictSax<J> sax(root);
    bool ok = false;
    try {
        // The last argument makes trailing content after the value an error.
        ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        return Error(e.what());
    }
    if (sax.deep()) {
        auto at = nesting_overflow_offset(text);
        size_t line = 1, col = 1;
        for (size_t k = 0; k < at && k < text.size(); ++k) {
            if (text[k] == '\n') ++line, col = 1;
            else ++col;
        }
        return Error(fmt::format("recursion limit exceeded at line {} column {}", line, col));
    }
    // Falls back to a generic message when the handler stopped without one.
    if (!ok) return Error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
}

template <class J>
std::string dump_impl(const J& v, int indent) {
    // ensure_ascii is off, so non-ASCII text is written raw, and invalid UTF-8 is replaced instead
    // of throwing.
    return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A present null is still passed to read, so a required field holding null fails with a type
// error, not "missing field".
template <class T, class F>
Result<T> req(const Json& obj, std::string_view key, F read) {
    const Json* v = find(obj, key);
    if (!v) return Error(fmt::format("missing field `{}`", key));
    auto r = read(*v);
    if (!r) return field_error(key, r.error());
    return std::move(*r);
}

// Absent and null both give an empty optional; any other value must pass read.
template <class T, class F>
Result<std::optional<T>> opt(const Json& obj, std::string_view key, F read) {
    const Json* v = find(obj, key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read(*v);
    if (!r) return field_error(key, r.error());
    return std::optional<T>(std::move(*r));
}

template <class T>
Result<T> as_unsigned(const Json& v, std::string_view name) {
    // nlohmann stores non-negative integers as unsigned, so this branch handles range. For u32,
    // 4294967296 gives "invalid value: integer `4294967296`, expected u32".
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > std::numeric_limits<T>::max())
            return Error(fmt::format("invalid value: integer `{}`, expected {}", n, name));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) // negative
        return Error(fmt::format("invalid value: integer `{}`, expected {}", v.get<int64_t>(), name));
    // Floats such as 1.0 are refused as a type, not converted.
    return Error(type_error(v, name));
}

} // namespace

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, no
// surrogates, nothing past U+10FFFF), or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
    // Reads past the end give 0, which fails every continuation check, so a truncated sequence
    // yields 0.
    auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
    unsigned c = b(0);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only encode ASCII in overlong form.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 the second byte must be at least 0xA0 to rule out overlongs; after 0xED it
        // must be at most 0x9F to rule out surrogates, so ED A0 80 gives 0.
        unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // 0xF0 needs 0x90 or more, and 0xF4 caps the second byte at 0x8F, keeping code points at
        // or below U+10FFFF; lead bytes from 0xF5 up fall through to 0.
        unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Appends a quoted JSON string literal, escaping only quotes, backslashes and bytes below 0x20;
// valid UTF-8 is copied raw. The bytes a, tab, b become "a\tb".
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Saved so the fallback can erase the partly written literal.
    const size_t start = out.size();
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Runs of bytes that need no escape are copied whole.
        size_t run = i;
        while (run < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\') break;
            if (c < 0x80) {
                ++run;
                continue;
            }
            size_t n = utf8_sequence(text, run);
            if (n == 0) {
                // Not UTF-8: the serialiser's own replacement, so the text is the same.
                out.resize(start);
                out += compact(Json(std::string(text)));
                return;
            }
            run += n;
        }
        out.append(text.substr(i, run - i));
        // Reaching the end means the run held the rest of the text and nothing is left to escape.
        if (run == text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[run]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        // Steps past the byte just escaped.
        i = run + 1;
    }
    out += '"';
}

// Finds where the parser hit the depth cap by counting brackets outside strings. It returns the
// index of the first opener that takes depth above limit, or npos. With limit 2, "[[[" gives 2. A
// backslash inside a string skips the next byte so \" does not end it; stray closers at depth 0
// are ignored.
size_t nesting_overflow_offset(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

Result<Json> parse_strict(std::string_view text) { return parse_impl<Json>(text); }
Result<Value> parse_strict_value(std::string_view text) { return parse_impl<Value>(text); }

// Indent 2 gives multi-line output; -1 gives one line with no added whitespace.
std::string pretty(const Json& v) { return dump_impl(v, 2); }
std::string pretty(const Value& v) { return dump_impl(v, 2); }
std::string compact(const Json& v) { return dump_impl(v, -1); }
std::string compact(const Value& v) { return dump_impl(v, -1); }

// Names the value in error wording; strings appear as their quoted, escaped JSON form. Binary and
// discarded values fall to the default.
std::string describe(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: return fmt::format("string {}", compact(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string type_error(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// Gives, for example, "invalid type: null, expected a string for field `name`".
Error field_error(std::string_view key, const Error& e) {
    // Name the field the way a record reader does.
    return Error(fmt::format("{} for field `{}`", e.to_string(), key));
}

// A non-object gives nullptr instead of throwing, so req reports it as a missing field.
const Json* find(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

Status expect_object(const Json& v, std::string_view expected) {
    if (!v.is_object()) return Error(type_error(v, expected));
    return {};
}

Result<std::string> as_string(const Json& v) {
    if (!v.is_string()) return Error(type_error(v, "a string"));
    return v.get<std::string>();
}
Result<bool> as_bool(const Json& v) {
    if (!v.is_boolean()) return Error(type_error(v, "a boolean"));
    return v.get<bool>();
}
Result<uint32_t> as_u32(const Json& v) { return as_unsigned<uint32_t>(v, "u32"); }
Result<uint64_t> as_u64(const Json& v) { return as_unsigned<uint64_t>(v, "u64"); }
// Unsigned values above the int64 maximum are refused, for example 9223372036854775808.
Result<int64_t> as_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return Error(fmt::format("invalid value: integer `{}`, expected i64", n));
        return static_cast<int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return Error(type_error(v, "i64"));
}
// Integers are accepted and converted to double, which can round values beyond 2^53.
Result<double> as_f64(const Json& v) {
    if (!v.is_number()) return Error(type_error(v, "f64"));
    return v.get<double>();
}
// The first non-string element fails the whole list, and its index is not reported.
Result<std::vector<std::string>> as_strings(const Json& v) {
    if (!v.is_array()) return Error(type_error(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return Error(type_error(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Each req_/opt_ pair pairs a converter with req or opt, so missing, null and bad values are
// handled the same way for every type.
Result<std::string> req_string(const Json& o, std::string_view k) { return req<std::string>(o, k, as_string); }
Result<std::optional<std::string>> opt_string(const Json& o, std::string_view k) { return opt<std::string>(o, k, as_string); }
Result<bool> req_bool(const Json& o, std::string_view k) { return req<bool>(o, k, as_bool); }
Result<std::optional<bool>> opt_bool(const Json& o, std::string_view k) { return opt<bool>(o, k, as_bool); }
Result<uint32_t> req_u32(const Json& o, std::string_view k) { return req<uint32_t>(o, k, as_u32); }
Result<std::optional<uint32_t>> opt_u32(const Json& o, std::string_view k) { return opt<uint32_t>(o, k, as_u32); }
Result<uint64_t> req_u64(const Json& o, std::string_view k) { return req<uint64_t>(o, k, as_u64); }
Result<std::optional<uint64_t>> opt_u64(const Json& o, std::string_view k) { return opt<uint64_t>(o, k, as_u64); }
Result<int64_t> req_i64(const Json& o, std::string_view k) { return req<int64_t>(o, k, as_i64); }
Result<std::optional<int64_t>> opt_i64(const Json& o, std::string_view k) { return opt<int64_t>(o, k, as_i64); }
Result<std::vector<std::string>> req_strings(const Json& o, std::string_view k) { return req<std::vector<std::string>>(o, k, as_strings); }
Result<std::optional<std::vector<std::string>>> opt_strings(const Json& o, std::string_view k) { return opt<std::vector<std::string>>(o, k, as_strings); }

} // namespace pb::json
