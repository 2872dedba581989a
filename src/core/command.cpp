/*
 * Reads a command's arguments from a JSON object by key and turns each failure into the
 * invalid-arguments error, which names the key and the command. required reports a missing key.
 * The typed readers pass a json conversion to read_required or read_optional, which use the
 * conversion's error text as the reason.
 */
#include "core/command.hpp"

#include <fmt/format.h>

namespace pb::cmd {

Error Args::invalid(std::string_view key, const std::string& reason) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

const Json* Args::find(std::string_view key) const {
    // When the arguments are not an object, every key counts as absent: required keys fail and
    // optional ones read as empty.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    if (it == args_.end()) return nullptr;
    return &*it;
}

Result<const Json*> Args::required(std::string_view key) const {
    const Json* v = find(key);
    // For command "x" and key "id" this gives "invalid args `id` for command `x`: command x
    // missing required key id".
    if (!v) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    return v;
}

namespace {

template <class T>
using Reader = Result<T> (*)(const Json&);

// Reads a required key with `read`, the reader's error becoming the reason.
template <class T>
Result<T> read_required(const Args& a, std::string_view key, Reader<T> read) {
    PB_ASSIGN(const Json* v, a.required(key));
    auto r = read(*v);
    if (!r) return a.invalid(key, r.error().to_string());
    return r;
}

// Reads an optional key (absent and null alike) with `read`.
template <class T>
Result<std::optional<T>> read_optional(const Args& a, const Json* v, std::string_view key, Reader<T> read) {
    // An absent key and a null value both give an empty optional; a value of the wrong type still
    // fails.
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read(*v);
    if (!r) return a.invalid(key, r.error().to_string());
    return std::optional<T>(std::move(*r));
}

} // namespace

Result<std::string> Args::text(std::string_view key) const { return read_required(*this, key, &json::as_string); }
Result<bool> Args::boolean(std::string_view key) const { return read_required(*this, key, &json::as_bool); }
Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    return read_required(*this, key, &json::as_strings);
}
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    return read_optional(*this, find(key), key, &json::as_string);
}
Result<std::optional<uint32_t>> Args::opt_u32(std::string_view key) const {
    return read_optional(*this, find(key), key, &json::as_u32);
}
Result<std::optional<std::vector<std::string>>> Args::opt_texts(std::string_view key) const {
    return read_optional(*this, find(key), key, &json::as_strings);
}

} // namespace pb::cmd
