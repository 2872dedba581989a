#pragma once
// A strict reader for the records of published game files (version
// descriptions, asset indexes, manifests). It follows the rules those files
// are read with everywhere: unknown keys are skipped, a listed key given twice
// in one object fails ("duplicate field `k`"), a map keeps the later of two
// equal keys, and every failure ends with " at line L column C" naming where
// reading stopped.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::json::rd {

// One step of a path into a document: an object key or an array index.
struct Seg {
    std::string key;
    size_t index = 0;
    bool is_index = false;
    bool operator==(const Seg&) const = default;
};
using Path = std::vector<Seg>;

// A parsed document: its value, its text (for positions) and the keys that
// occurred twice, with the path of their object.
struct Doc {
    std::string_view text;
    Json root;
    std::vector<std::pair<Path, std::string>> dups;
};

// Parses text: only spaces, tabs, CR and LF may surround the value; a BOM or
// anything else fails with a positioned message.
Result<Doc> parse(std::string_view text);

// The reading position inside a document. Readers push the key or index
// they descend into and pop it on the way back.
class Ctx {
public:
    explicit Ctx(const Doc& doc) : doc_(doc) {}
    // A failure at the current value: "msg at line L column C".
    Error fail(const std::string& msg) const;
    // "missing field `k`" at the end of the current object.
    Error missing(std::string_view key) const;
    // Fails with "duplicate field `k`" when key occurred twice in the current object.
    Status check_dup(std::string_view key) const;
    void push_key(std::string_view k) { path_.push_back(Seg{std::string(k), 0, false}); }
    void push_index(size_t i) { path_.push_back(Seg{{}, i, true}); }
    void pop() { path_.pop_back(); }

private:
    Error at(const std::string& msg, size_t offset) const;
    const Doc& doc_;
    Path path_;
};

// Scoped descent: pushes on construction, pops on destruction.
class Into {
public:
    Into(Ctx& c, std::string_view key) : c_(c) { c_.push_key(key); }
    Into(Ctx& c, size_t index) : c_(c) { c_.push_index(index); }
    ~Into() { c_.pop(); }
    Into(const Into&) = delete;

private:
    Ctx& c_;
};

// Value readers: type or range failures at the current value.
Result<std::string> str(Ctx& c, const Json& v);
Result<bool> boolean(Ctx& c, const Json& v);
Result<uint64_t> u64(Ctx& c, const Json& v);
Result<uint32_t> u32(Ctx& c, const Json& v);
Status object(Ctx& c, const Json& v, std::string_view what);

// Reads `key` of the object `obj` with `read(ctx, value)`.
// req: missing or null-as-missing rules per kind; opt: missing/null => absent;
// def: missing => fallback, null is a type error.
template <class F>
auto req(Ctx& c, const Json& obj, std::string_view key, F read) -> decltype(read(c, obj)) {
    PB_TRY(c.check_dup(key));
    const Json* v = json::find(obj, key);
    if (!v) return c.missing(key);
    Into in(c, key);
    return read(c, *v);
}

template <class F>
auto opt(Ctx& c, const Json& obj, std::string_view key, F read)
    -> Result<std::optional<typename std::decay_t<decltype(*read(c, obj))>>> {
    using T = typename std::decay_t<decltype(*read(c, obj))>;
    PB_TRY(c.check_dup(key));
    const Json* v = json::find(obj, key);
    if (!v || v->is_null()) return std::optional<T>{};
    Into in(c, key);
    PB_ASSIGN(auto x, read(c, *v));
    return std::optional<T>(std::move(x));
}

template <class F, class T>
auto def(Ctx& c, const Json& obj, std::string_view key, F read, T fallback) -> Result<T> {
    PB_TRY(c.check_dup(key));
    const Json* v = json::find(obj, key);
    if (!v) return fallback;
    Into in(c, key);
    return read(c, *v);
}

// A JSON array read element by element.
template <class F>
auto list(Ctx& c, const Json& v, F read) -> Result<std::vector<typename std::decay_t<decltype(*read(c, v))>>> {
    using T = typename std::decay_t<decltype(*read(c, v))>;
    if (!v.is_array()) return c.fail("invalid type: " + json::describe(v) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        Into in(c, i);
        PB_ASSIGN(auto x, read(c, v[i]));
        out.push_back(std::move(x));
    }
    return out;
}

// A JSON object read as a map from text to values.
template <class F>
auto map(Ctx& c, const Json& v, F read)
    -> Result<std::map<std::string, typename std::decay_t<decltype(*read(c, v))>>> {
    using T = typename std::decay_t<decltype(*read(c, v))>;
    if (!v.is_object()) return c.fail("invalid type: " + json::describe(v) + ", expected a map");
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        Into in(c, it.key());
        PB_ASSIGN(auto x, read(c, it.value()));
        out.insert_or_assign(it.key(), std::move(x));
    }
    return out;
}

// Parses text and reads it with `read(ctx, root)`.
template <class F>
auto read_text(std::string_view text, F read) -> decltype(read(std::declval<Ctx&>(), std::declval<const Json&>())) {
    PB_ASSIGN(auto doc, parse(text));
    Ctx c(doc);
    return read(c, doc.root);
}

} // namespace pb::json::rd
