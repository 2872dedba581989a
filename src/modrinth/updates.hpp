#pragma once
// Which installed mods, resource packs and shader packs have a newer build.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::modrinth {

struct ContentUpdate {
    std::string filename;
    std::string kind;
    std::string title;
    std::optional<std::string> current;
    std::string latest;
    std::string versionId;
};

Json to_json(const ContentUpdate& u);

// One POST per content kind that has candidates; a refused request skips its
// kind, a transport failure or an unreadable 2xx body fails the whole check.
Result<std::vector<ContentUpdate>> check_updates(std::string_view instance_id);

} // namespace pb::modrinth
