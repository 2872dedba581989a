// create_instance, quick_start_client and client_versions.
#include "core/text.hpp"
#include "instances/commands.hpp"
#include "paths/paths.hpp"
#include "settings/settings.hpp"

namespace pb::instances {
namespace {

// The client edition under the player's own name, when one was given. A name
// that is refused still leaves the instance, under its default name.
Result<Instance> create_named_client(std::string_view name, std::string_view game_version, uint32_t memory) {
    // A blank name leaves the default name "Pebblehorn <version>".
    if (trim(name).empty()) return create_client_edition(std::string(game_version), memory);
    auto shown = validate_name(name);
    if (!shown) {
        // If this creation fails, its error is returned instead of the name error.
        PB_TRY(create_client_edition(std::string(game_version), memory));
        return std::move(shown).error();
    }
    return create_client_edition(std::string(game_version), memory, std::move(*shown));
}

} // namespace

Result<Json> create_instance(std::string_view name, std::string_view game_version, std::string_view loader,
                             std::optional<std::string> loader_version, std::optional<uint32_t> memory_mb) {
    // Memory is clamped later, in new_record, whichever source it comes from.
    uint32_t memory = memory_mb ? *memory_mb : settings::load().defaultMemoryMb;
    // The client edition takes no loader version: any given one is ignored.
    if (loader == "pebblehorn") {
        PB_ASSIGN(auto inst, create_named_client(name, game_version, memory));
        return instance_to_json(inst);
    }
    // An empty loader version is treated as none given.
    if (loader_version && loader_version->empty()) loader_version.reset();
    PB_ASSIGN(auto inst, create(name, game_version, loader, std::move(loader_version), memory));
    return instance_to_json(inst);
}

Result<Json> quick_start_client() {
    uint32_t memory = settings::load().defaultMemoryMb;
    // The first existing client edition is reused; only when none exists is one made, at the first
    // listed client version.
    for (const auto& inst : list_all())
        if (inst.clientEdition) return instance_to_json(inst);
    PB_ASSIGN(auto inst, create_client_edition(std::nullopt, memory));
    return instance_to_json(inst);
}

Json client_versions() {
    Json out = Json::array();
    for (auto v : CLIENT_VERSIONS) out.push_back(std::string(v));
    return out;
}

} // namespace pb::instances
