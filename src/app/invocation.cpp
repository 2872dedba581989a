#include "app/invocation.hpp"

namespace pb::app {
namespace {

// The UTF-16 unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1.
long escaped_unit(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The text with every byte that is not UTF-8 and every escaped lone surrogate
// replaced by U+FFFD, so that the rest of an invocation (its id) can be read.
std::string readable_copy(std::string_view s) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != 'u') { // any other escape, kept whole
            out.append(s.substr(i, 2));
            i += 2;
            continue;
        }
        long unit = escaped_unit(s, i);
        if (unit >= 0xD800 && unit <= 0xDBFF && escaped_unit(s, i + 6) >= 0xDC00 && escaped_unit(s, i + 6) <= 0xDFFF) {
            out.append(s.substr(i, 12));
            i += 12;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\ufffd";
            i += 6;
        } else if (size_t n = json::utf8_sequence(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += replacement;
            ++i;
        }
    }
    return out;
}

// The id of a text that does not parse, when the rest of it can be read.
Json id_of_unreadable(std::string_view text) {
    auto repaired = json::parse_strict(readable_copy(text));
    if (!repaired || !repaired->is_object() || !repaired->contains("id")) return nullptr;
    const Json& id = (*repaired)["id"];
    if (id.is_number()) return id;
    if (id.is_string() && id.get_ref<const std::string&>().find("\xEF\xBF\xBD") == std::string::npos) return id;
    return nullptr;
}

} // namespace

Invocation parse_invocation(std::string_view text) {
    Invocation inv;
    auto parsed = json::parse_strict(text);
    if (!parsed) {
        inv.id = id_of_unreadable(text);
        inv.fault = parsed.error().to_string();
        return inv;
    }
    if (!parsed->is_object()) {
        inv.fault = "not an object";
        return inv;
    }
    if (auto id = parsed->find("id"); id != parsed->end()) inv.id = *id;
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string()) {
        inv.fault = "missing cmd";
        return inv;
    }
    inv.cmd = cmd->get<std::string>();
    auto args = parsed->find("args");
    inv.args = args == parsed->end() || args->is_null() ? Json::object() : std::move(*args);
    return inv;
}

} // namespace pb::app
