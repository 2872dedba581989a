// update_instance: the player's edits on the instance settings page.
#include "core/text.hpp"
#include "instances/commands.hpp"
#include "paths/paths.hpp"

namespace pb::instances {
namespace {

constexpr uint32_t MIN_WIDTH = 320;
constexpr uint32_t MIN_HEIGHT = 240;

std::optional<uint32_t> at_least(std::optional<uint32_t> v, uint32_t min) {
    // A value below the minimum is dropped, not raised: a width of 200 becomes unset, while 320 is
    // kept.
    return v && *v >= min ? v : std::nullopt;
}

void apply_settings(Instance& stored, const Instance& arg) {
    stored.memoryMb = clamp_memory(arg.memoryMb);
    // A Java path made only of blanks is stored as none.
    stored.javaPath = arg.javaPath && !trim(*arg.javaPath).empty() ? arg.javaPath : std::nullopt;
    stored.jvmArgs = arg.jvmArgs;
    stored.width = at_least(arg.width, MIN_WIDTH);
    stored.height = at_least(arg.height, MIN_HEIGHT);
    stored.pebblehornMod = arg.pebblehornMod;
    stored.uiPack = arg.uiPack;
    stored.brindlePack = arg.brindlePack;
}

// A new game version, loader or loader version: the installed version no longer fits.
Status apply_game(Instance& stored, const Instance& arg) {
    // When game version, loader and loader version all match, the stored versionId is left as it
    // is.
    if (arg.gameVersion == stored.gameVersion && arg.loader == stored.loader &&
        arg.loaderVersion == stored.loaderVersion)
        return {};
    if (!is_known_loader(arg.loader)) return Error("unknown loader");
    // An empty loader version is read as none before it is checked and stored.
    auto loader_version = arg.loaderVersion && arg.loaderVersion->empty() ? std::nullopt : arg.loaderVersion;
    PB_TRY(check_game_version(arg.gameVersion));
    PB_TRY(check_loader_version(loader_version));
    stored.gameVersion = arg.gameVersion;
    stored.loader = arg.loader;
    stored.loaderVersion = std::move(loader_version);
    stored.versionId.reset();
    return {};
}

} // namespace

Result<Json> update_instance(const Instance& arg) {
    PB_ASSIGN(auto saved, modify(arg.id, [&](Instance& stored) -> Status {
        // The name is checked first, so a bad name returns its error before any setting or game
        // field of the stored instance is changed.
        PB_ASSIGN(stored.name, validate_name(arg.name));
        apply_settings(stored, arg);
        return apply_game(stored, arg);
    }));
    return instance_to_json(saved);
}

} // namespace pb::instances
