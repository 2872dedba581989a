#pragma once
// opener:* commands: open a web link, open a folder, reveal an item.
#include <string>

#include "app/dispatcher.hpp"
#include "core/json.hpp"

namespace pb::host {

bool run_opener_command(const std::string& cmd, const Json& args, app::Responder& r);

} // namespace pb::host
