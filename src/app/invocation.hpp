#pragma once
// Reading one invocation, {"id": ID, "cmd": "name", "args": {...}}, the same
// way for both hosts: the window's bridge (no id) and the command runner (one
// invocation per line).
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace pb::app {

struct Invocation {
    // The caller's id; null when absent. When the text does not parse, the id
    // of a repaired copy (bad UTF-8 and lone escaped surrogates replaced), so
    // the caller is not left waiting: a number, or a text the repair left whole.
    Json id;
    std::string cmd;
    Json args; // as sent; an empty object when absent or null
    // Why the text is no invocation ("not an object", "missing cmd" or the
    // strict reader's error); empty for an invocation.
    std::optional<std::string> fault;
};

Invocation parse_invocation(std::string_view text);

} // namespace pb::app
