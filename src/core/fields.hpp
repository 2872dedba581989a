#pragma once
// One field list per stored record. A record names its keys, their reading
// rules and their order once, in a `fields(v, record)` function beside it:
//
//   template <class V, json::Form<Instance> R>
//   void fields(V& v, R& r) {
//       v.record("struct Instance");              // what a non-object is refused as
//       v.req("id", r.id);                        // must be present
//       v.opt("loaderVersion", r.loaderVersion);  // std::optional: absent or null is empty
//       v.def("jvmArgs", r.jvmArgs);              // absent keeps the record's default
//   }
//
// The strict reader (read_record), the tree writer (record_to_json) and the
// compact writer (write_record) all walk that list, so the key order, the
// types and the rules cannot drift apart. Defaults are the record's own member
// initialisers. Writers write every key in list order, an empty optional as null.
//
// Member types: std::string, bool, uint32_t, uint64_t, int64_t,
// std::vector<std::string>, another record, a std::vector of records, and
// std::optional of any of these.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/compact_writer.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::json {

// "invalid type: <describe(v)>, expected <expected>" (json.cpp)
std::string type_error(const Json& v, std::string_view expected);
// "<e> for field `key`": an error of one field, named the way a record reader does.
Error field_error(std::string_view key, const Error& e);

// R is T or const T (a field list serves the reader and the writers alike).
template <class R, class T>
concept Form = std::same_as<std::remove_const_t<R>, T>;

namespace detail {

// A visitor that does nothing: detects the records.
struct Probe {
    void record(std::string_view) {}
    template <class T> void req(std::string_view, T&) {}
    template <class T> void opt(std::string_view, T&) {}
    template <class T> void def(std::string_view, T&) {}
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using element = T; };

} // namespace detail

template <class T>
concept Record = requires(detail::Probe& p, T& r) { fields(p, r); };

namespace detail {
template <class T> struct record_list : std::false_type {};
template <Record E> struct record_list<std::vector<E>> : std::true_type {};
} // namespace detail

template <Record R> Result<R> read_record(const Json& v);

namespace detail {

template <class T>
Result<T> read_plain(const Json& v) {
    if constexpr (std::is_same_v<T, std::string>) return as_string(v);
    else if constexpr (std::is_same_v<T, bool>) return as_bool(v);
    else if constexpr (std::is_same_v<T, uint32_t>) return as_u32(v);
    else if constexpr (std::is_same_v<T, uint64_t>) return as_u64(v);
    else if constexpr (std::is_same_v<T, int64_t>) return as_i64(v);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return as_strings(v);
    else static_assert(sizeof(T) == 0, "no reader for this member type");
}

// The value of a present key. A nested record's errors say which field they
// are in; a plain value's name the field.
template <class T>
Result<T> read_member(const Json& v, std::string_view key) {
    if constexpr (Record<T>) {
        auto r = read_record<T>(v);
        if (!r) return std::move(r).error().context(fmt::format("in field `{}`", key));
        return r;
    } else if constexpr (record_list<T>::value) {
        if (!v.is_array()) return field_error(key, Error(type_error(v, "a sequence")));
        T out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = read_record<typename T::value_type>(e);
            if (!r) return std::move(r).error().context(fmt::format("in field `{}`", key));
            out.push_back(std::move(*r));
        }
        return out;
    } else {
        auto r = read_plain<T>(v);
        if (!r) return field_error(key, r.error());
        return r;
    }
}

// Reads the fields in list order; the first failure ends the reading.
class Reader {
public:
    explicit Reader(const Json& obj) : obj_(obj) {}

    void record(std::string_view name) {
        if (auto st = expect_object(obj_, name); !st) error_ = std::move(st).error();
    }
    template <class T>
    void req(std::string_view key, T& out) {
        if (error_) return;
        const Json* v = find(obj_, key);
        if (!v) return fail(Error(fmt::format("missing field `{}`", key)));
        take(read_member<T>(*v, key), out);
    }
    template <class T>
    void opt(std::string_view key, std::optional<T>& out) {
        if (error_) return;
        const Json* v = find(obj_, key);
        if (!v || v->is_null()) return out.reset();
        auto r = read_member<T>(*v, key);
        if (!r) return fail(std::move(r).error());
        out = std::move(*r);
    }
    template <class T>
    void def(std::string_view key, T& out) {
        if (error_) return;
        if (const Json* v = find(obj_, key)) take(read_member<T>(*v, key), out);
    }

    std::optional<Error>& error() { return error_; }

private:
    template <class T>
    void take(Result<T> r, T& out) {
        if (!r) return fail(std::move(r).error());
        out = std::move(*r);
    }
    void fail(Error e) { error_ = std::move(e); }

    const Json& obj_;
    std::optional<Error> error_;
};

// A writer writes every key whatever its reading rule: `put` in list order.
template <class W>
struct WritesAll {
    void record(std::string_view) {}
    template <class T> void req(std::string_view key, const T& v) { static_cast<W*>(this)->put(key, v); }
    template <class T> void opt(std::string_view key, const T& v) { static_cast<W*>(this)->put(key, v); }
    template <class T> void def(std::string_view key, const T& v) { static_cast<W*>(this)->put(key, v); }
};

template <class T>
Json tree_value(const T& v);

// Appends every field to an object, in list order.
class TreeWriter : public WritesAll<TreeWriter> {
public:
    explicit TreeWriter(Json& obj) : obj_(obj) {}
    template <class T>
    void put(std::string_view key, const T& v) {
        // Each key is named once: no duplicate search in the ordered map.
        obj_.get_ref<Json::object_t&>().emplace_back(std::string(key), tree_value(v));
    }

private:
    Json& obj_;
};

template <class T>
Json tree_value(const T& v) {
    if constexpr (is_optional<T>::value) {
        return v ? tree_value(*v) : Json(nullptr);
    } else if constexpr (Record<T>) {
        Json o = Json::object();
        TreeWriter w(o);
        fields(w, v);
        return o;
    } else if constexpr (record_list<T>::value) {
        Json a = Json::array();
        for (const auto& e : v) a.push_back(tree_value(e));
        return a;
    } else {
        return Json(v);
    }
}

template <class T>
void compact_value(CompactWriter& w, const T& v);

// Writes every field as compact text, in list order. `replace` writes another
// text in place of one top-level text field (a listing's own id).
class CompactFields : public WritesAll<CompactFields> {
public:
    CompactFields(CompactWriter& w, std::string_view replace_key = {}, std::string_view replacement = {})
        : w_(w), replace_key_(replace_key), replacement_(replacement) {}
    template <class T>
    void put(std::string_view key, const T& v) {
        w_.key(key);
        if constexpr (std::is_same_v<T, std::string>) {
            if (!replace_key_.empty() && key == replace_key_) return w_.value(replacement_);
        }
        compact_value(w_, v);
    }

private:
    CompactWriter& w_;
    std::string_view replace_key_;
    std::string_view replacement_;
};

template <class T>
void compact_value(CompactWriter& w, const T& v) {
    if constexpr (is_optional<T>::value) {
        if (v) compact_value(w, *v);
        else w.null();
    } else if constexpr (Record<T>) {
        w.begin_object();
        CompactFields f(w);
        fields(f, v);
        w.end_object();
    } else if constexpr (record_list<T>::value) {
        w.begin_array();
        for (const auto& e : v) compact_value(w, e);
        w.end_array();
    } else {
        w.value(v);
    }
}

} // namespace detail

// The strict reader of a record: keys matched exactly, unknown keys ignored.
template <Record R>
Result<R> read_record(const Json& v) {
    R r{};
    detail::Reader reader(v);
    fields(reader, r);
    if (reader.error()) return std::move(*reader.error());
    return r;
}

// The record as a JSON tree, keys in list order.
template <Record R>
Json record_to_json(const R& r) {
    return detail::tree_value(r);
}

// The record as compact text, byte for byte what json::compact(record_to_json(r))
// gives; `replacement` in place of the text field `replace_key` when given.
template <Record R>
void write_record(CompactWriter& w, const R& r, std::string_view replace_key = {}, std::string_view replacement = {}) {
    w.begin_object();
    detail::CompactFields f(w, replace_key, replacement);
    fields(f, r);
    w.end_object();
}

} // namespace pb::json
