// The install pipeline: loader, merged description, game files, client mod, Java.
#include <fmt/format.h>

#include "client_mod/client_mod.hpp"
#include "core/text.hpp"
#include "java/runtime.hpp"
#include "launch/prepare.hpp"
#include "loaders/install.hpp"
#include "loaders/versions.hpp"
#include "mojang/version.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"

namespace pb::launch {

namespace {

bool description_present(const std::optional<std::string>& version_id) {
    if (!version_id) return false;
    auto path = mojang::version_json_path(*version_id);
    std::error_code ec;
    return path && stdfs::exists(*path, ec);
}

// Steps 2 and 3: the loader version (the first one offered when none is set),
// the loader's description, and both ids saved.
Status install_instance_loader(Instance& instance, Progress& progress) {
    std::string loader_version = instance.gameVersion;
    if (instance.loader != "vanilla") {
        if (!instance.loaderVersion) {
            PB_ASSIGN(auto offered, loaders::loader_versions(instance.loader, instance.gameVersion));
            if (offered.empty())
                return Error(fmt::format("No {} build exists for Minecraft {}", instance.loader, instance.gameVersion));
            instance.loaderVersion = offered.front();
        }
        loader_version = *instance.loaderVersion;
    }
    PB_ASSIGN(auto version_id, loaders::install_loader(instance.loader, instance.gameVersion, loader_version, progress));
    // Only these two fields change on disk: a rename saved meanwhile is kept.
    PB_TRY(instances::modify(instance.id, [&](Instance& stored) {
        stored.loaderVersion = instance.loaderVersion;
        stored.versionId = version_id;
        return ok();
    }));
    instance.versionId = std::move(version_id);
    return ok();
}

// Step 7: the instance's own Java, else the runtime its description asks for.
Result<stdfs::path> java_for(const Instance& instance, const mojang::VersionJson& version, Progress& progress,
                             bool force) {
    std::string set = instance.javaPath ? trim(*instance.javaPath) : std::string();
    if (!set.empty()) {
        std::error_code ec;
        if (!stdfs::exists(set, ec))
            return Error(fmt::format("The Java path set for this instance does not exist: {}", set));
        return stdfs::path(set);
    }
    std::string component = version.java_version ? version.java_version->component : "jre-legacy";
    return java::ensure_runtime(component, progress, force);
}

} // namespace

Result<PreparedLaunch> prepare_instance(Instance& instance, Progress& progress, bool force) {
    net::ConnectionPool connections; // every download batch of this install reuses them
    if (force || !description_present(instance.versionId)) PB_TRY(install_instance_loader(instance, progress));
    progress.set_stage("Reading version metadata", 0);
    PB_ASSIGN(auto version, mojang::resolve_version(*instance.versionId));
    PB_ASSIGN(auto game_dir, instances::game_dir(instance.id));
    PB_ASSIGN(auto files, mojang::download_game_files(game_dir, version, progress, force));
    PB_TRY(client_mod::apply_to_instance(instance, game_dir, progress));
    PB_ASSIGN(auto java, java_for(instance, version, progress, force));
    return PreparedLaunch{std::move(version), std::move(files), std::move(java)};
}

} // namespace pb::launch
