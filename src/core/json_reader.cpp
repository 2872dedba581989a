/*
 * Parses JSON text through a SAX handler that builds the value itself, so that a key repeated
 * within one object is recorded with the path of its object instead of vanishing, and nesting
 * deeper than kMaxDepth is refused. Readers keep their place as a Ctx path of keys and indexes; on
 * failure Scan walks the original text along that path to find a byte offset, and positioned turns
 * it into a line and column. check_dup consults the recorded duplicates, so only keys a reader
 * actually asks for fail. Doc holds its text as a string_view, so that text must stay alive while
 * any Ctx reads the Doc.
 */
#include "core/json_reader.hpp"

#include <unordered_set>

#include <fmt/format.h>

namespace pb::json::rd {
namespace {

// Builds the value like nlohmann's DOM parser; a key repeated in one object
// keeps the later value and is recorded with the path of its object.
class Sax : public nlohmann::json_sax<Json> {
public:
    explicit Sax(Doc& doc) : doc_(doc) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // keys_.back() is the set of the innermost open object; insert fails from the second
    // occurrence on, so each later repeat is recorded again. path_ names the object, not the key,
    // and repeated_ tells place to overwrite rather than append.
    bool key(string_t& k) override {
        repeated_ = !keys_.back().insert(k).second;
        if (repeated_) doc_.dups.emplace_back(path_, k);
        key_ = std::move(k);
        return true;
    }
    // Keeps only the text after the first ": " of a parse-error message so that positioned adds
    // the position once. pos is treated as a count of bytes read, so pos - 1 is the index of the
    // last byte read, clamped to 0.
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        auto colon = error_.find(": ");
        if (error_.find("parse error") != std::string::npos && colon != std::string::npos)
            error_ = error_.substr(colon + 2);
        if (error_.find("expected end of input") != std::string::npos) error_ = "trailing characters";
        offset_ = pos == 0 ? 0 : pos - 1;
        return false;
    }
    const std::string& error() const { return error_; }
    size_t offset() const { return offset_; }

private:
    // Returns where the new value now lives so that open can push it. Pointers in stack_ stay
    // valid because a parent container gets no new element while a child is open: the child closes
    // before its parent grows again.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            doc_.root = std::move(v);
            return &doc_.root;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        // operator[] finds the existing member, so the later value wins and keeps the position of
        // the first key.
        if (repeated_) { // rare: the later value replaces the earlier one in place
            auto& slot = (*top)[key_];
            slot = std::move(v);
            return &slot;
        }
        // ordered_map looks keys up one by one; a fresh key is appended directly.
        auto& members = static_cast<Json::object_t::Container&>(top->get_ref<Json::object_t&>());
        members.emplace_back(key_, std::move(v));
        return &members.back().second;
    }
    // The segment for a container about to be opened: in an array, the current size, which is the
    // index it will take; in an object, the key just read.
    Seg here() const {
        if (stack_.empty()) return {};
        if (stack_.back()->is_array()) return Seg{{}, stack_.back()->size(), true};
        return Seg{key_, 0, false};
    }
    bool put(Json&& v) { return place(std::move(v)) != nullptr; }
    // The check comes before placing, so the 129th nested container is refused. SAX gives no
    // position here, so the offset comes from scanning the text. The root container has no
    // segment, which keeps path_ one entry shorter than stack_.
    bool open(Json&& v) {
        if (stack_.size() >= pb::json::kMaxDepth) {
            error_ = "recursion limit exceeded";
            offset_ = pb::json::nesting_overflow_offset(doc_.text);
            return false;
        }
        bool nested = !stack_.empty();
        Seg s = here();
        stack_.push_back(place(std::move(v)));
        keys_.emplace_back();
        if (nested) path_.push_back(std::move(s));
        return true;
    }
    // Mirrors open: path_ is popped only when a parent remains, matching the missing root segment.
    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        if (!stack_.empty()) path_.pop_back();
        return true;
    }

    Doc& doc_;
    std::vector<Json*> stack_;
    std::vector<std::unordered_set<std::string>> keys_; // keys seen in each open object
    bool repeated_ = false;
    // Path from the root to the innermost open object.
    Path path_;
    std::string key_;
    std::string error_;
    size_t offset_ = 0;
};

// Walks already valid JSON text to find where a value or key lies.
struct Scan {
    std::string_view t;
    size_t i = 0;

    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    // At an opening quote: returns the decoded text, leaves i after the closing quote.
    std::string string() {
        std::string out;
        ++i;
        while (i < t.size() && t[i] != '"') {
            if (t[i] != '\\') {
                out += t[i++];
                continue;
            }
            char e = t[i + 1];
            i += 2;
            if (e == 'u') {
                uint32_t cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && t.substr(i, 2) == "\\u") {
                    i += 2;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                }
                utf8(out, cp);
            } else {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
            }
        }
        ++i;
        return out;
    }
    uint32_t hex4() {
        uint32_t v = static_cast<uint32_t>(std::stoul(std::string(t.substr(i, 4)), nullptr, 16));
        i += 4;
        return v;
    }
    static void utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Leaves i just past the value; a scalar ends at the next delimiter or whitespace, which stays
    // unread.
    void skip() {
        ws();
        if (i >= t.size()) return;
        char c = t[i];
        if (c == '"') {
            string();
        } else if (c == '{' || c == '[') {
            // To the matching close, stepping over strings whole; a loop, not
            // recursion, so that deep nesting cannot exhaust the stack.
            size_t depth = 0;
            while (i < t.size()) {
                char d = t[i];
                if (d == '"') {
                    string();
                    continue;
                }
                ++i;
                // Braces and brackets share one depth counter; that suffices because the text
                // already parsed, so they nest correctly.
                if (d == '{' || d == '[') ++depth;
                if ((d == '}' || d == ']') && --depth == 0) return;
            }
        } else {
            while (i < t.size() && std::string_view(",]} \t\r\n").find(t[i]) == std::string_view::npos) ++i;
        }
    }
    // At an object: moves to the value of the last occurrence of key (and
    // notes where the second occurrence's key ends). False when absent.
    bool member(const std::string& key, size_t* second_key_end) {
        ++i;
        size_t found = std::string::npos;
        int seen = 0;
        for (ws(); i < t.size() && t[i] != '}';) {
            std::string k = string();
            // Index of the key's closing quote, where a duplicate is reported.
            size_t key_end = i - 1;
            ws();
            // Steps over the colon.
            ++i;
            ws();
            if (k == key) {
                found = i;
                if (++seen == 2 && second_key_end) *second_key_end = key_end;
            }
            skip();
            ws();
            if (i < t.size() && t[i] == ',') ++i;
            ws();
        }
        if (found == std::string::npos) return false;
        i = found;
        return true;
    }
    // Stops at the start of element index, or returns false when the array has fewer elements.
    bool element(size_t index) {
        ++i;
        ws();
        for (size_t n = 0; i < t.size() && t[i] != ']'; ++n) {
            if (n == index) return true;
            skip();
            ws();
            if (i < t.size() && t[i] == ',') ++i;
            ws();
        }
        return false;
    }
    // Moves to the start of the value at path.
    bool go(const Path& path, size_t* second_key_end = nullptr) {
        ws();
        for (const auto& s : path) {
            if (i >= t.size()) return false;
            bool ok = s.is_index ? (t[i] == '[' && element(s.index)) : (t[i] == '{' && member(s.key, second_key_end));
            if (!ok) return false;
            ws();
        }
        return true;
    }
};

Error positioned(std::string_view text, const std::string& msg, size_t offset);

} // namespace

Result<Doc> parse(std::string_view text) {
    Doc doc;
    doc.text = text;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return positioned(text, "expected value", 0);
    Sax sax(doc);
    bool ok = false;
    try {
        // The final true demands that the whole input be consumed; text after the value fails and
        // reads as "trailing characters".
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        // Exceptions not routed through parse_error return without a position.
        return Error(e.what());
    }
    if (!ok) return positioned(text, sax.error(), sax.offset());
    return doc;
}

namespace {
Error positioned(std::string_view text, const std::string& msg, size_t offset) {
    size_t line = 1, col = 0;
    for (size_t k = 0; k <= offset && k < text.size(); ++k) {
        if (text[k] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return Error(fmt::format("{} at line {} column {}", msg, line, col));
}
} // namespace

Error Ctx::at(const std::string& msg, size_t offset) const { return positioned(doc_.text, msg, offset); }

// Reports at the last byte of the current value: go finds its start, skip finds its end. If the
// path cannot be followed, the last byte of the text is used.
Error Ctx::fail(const std::string& msg) const {
    if (doc_.text.empty()) return Error(msg); // a value read without its text
    Scan s{doc_.text};
    if (!s.go(path_)) return at(msg, doc_.text.empty() ? 0 : doc_.text.size() - 1);
    s.skip();
    return at(msg, s.i == 0 ? 0 : s.i - 1);
}

// The current path names the object, so fail reports at its closing brace.
Error Ctx::missing(std::string_view key) const { return fail(fmt::format("missing field `{}`", key)); }

// Only a record for this key in this very object counts; the first match is reported at the
// closing quote of the key's second occurrence.
Status Ctx::check_dup(std::string_view key) const {
    if (doc_.text.empty()) return {};
    for (const auto& [p, k] : doc_.dups) {
        if (k != key || p != path_) continue;
        Scan s{doc_.text};
        size_t end = 0;
        Path with = path_;
        with.push_back(Seg{k, 0, false});
        s.go(with, &end);
        return at(fmt::format("duplicate field `{}`", key), end);
    }
    return {};
}

Result<std::string> str(Ctx& c, const Json& v) {
    if (!v.is_string()) return c.fail("invalid type: " + json::describe(v) + ", expected a string");
    return v.get<std::string>();
}

Result<bool> boolean(Ctx& c, const Json& v) {
    if (!v.is_boolean()) return c.fail("invalid type: " + json::describe(v) + ", expected a boolean");
    return v.get<bool>();
}

// The range and type message of json::as_u64 is kept; only the position is added.
Result<uint64_t> u64(Ctx& c, const Json& v) {
    auto r = json::as_u64(v);
    if (!r) return c.fail(r.error().to_string());
    return *r;
}

Result<uint32_t> u32(Ctx& c, const Json& v) {
    auto r = json::as_u32(v);
    if (!r) return c.fail(r.error().to_string());
    return *r;
}

Status object(Ctx& c, const Json& v, std::string_view what) {
    if (!v.is_object()) return c.fail("invalid type: " + json::describe(v) + ", expected " + std::string(what));
    return {};
}

} // namespace pb::json::rd
