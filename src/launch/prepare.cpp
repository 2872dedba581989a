// The install pipeline: loader, merged description, game files, client mod, Java.
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "java/runtime.hpp"
#include "launch/prepare.hpp"
#include "loaders/install.hpp"
#include "loaders/versions.hpp"
#include "mojang/version.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace pb::launch {

namespace {

bool description_present(const std::optional<std::string>& version_id) {
    if (!version_id) return false;
    auto path = mojang::version_json_path(*version_id);
    return path && fs::exists(*path);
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
        } else if (instance.loader == "forge") {
            instance.loaderVersion = loaders::listed_forge_version(instance.gameVersion, *instance.loaderVersion);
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

// Step 7: the instance's own Java (set_path), else the runtime the description asks for.
Result<stdfs::path> java_for(const std::optional<std::string>& set_path, const std::string& component,
                             Progress& progress, bool force) {
    std::string set = set_path ? trim(*set_path) : std::string();
    if (!set.empty()) {
        auto java = fs::path_from_utf8(set);
        if (!fs::exists(java))
            return Error(fmt::format("The Java path set for this instance does not exist: {}", set));
        return java;
    }
    return java::ensure_runtime(component, progress, force);
}

// Step 7 on a thread of its own, started as soon as the description is known,
// so the runtime's list, manifest and files arrive while the game files do
// (over connections of its own). Its progress is kept apart, so the bar never
// mixes two counts; the stage is told once the game files are in. Waited for
// on every path out, whatever happens meanwhile.
class JavaFetch {
public:
    JavaFetch(const Instance& instance, const mojang::VersionJson& version, const std::string& task, bool force)
        : component_(version.java_version ? version.java_version->component : "jre-legacy"),
          quiet_(nullptr, task, "Java runtime"),
          has_work_(force || (trim(instance.javaPath.value_or("")).empty() && !java::runtime_installed(component_))) {
        result_ = rt::spawn_blocking([this, set = instance.javaPath, force] {
            net::ConnectionPool own;
            return java_for(set, component_, quiet_, force);
        });
    }
    ~JavaFetch() {
        if (result_.valid()) result_.wait();
    }
    JavaFetch(const JavaFetch&) = delete;
    JavaFetch& operator=(const JavaFetch&) = delete;

    Result<stdfs::path> wait(Progress& progress) {
        // Still running with a runtime to fetch, or it had one: the player
        // sees that step (a runtime already in place is only looked at).
        const bool running = result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        if ((running && has_work_) || quiet_.stage() != "Starting")
            progress.set_stage(fmt::format("Fetching Java runtime ({})", component_), 0);
        auto r = result_.get();
        quiet_.finish();
        return r;
    }

private:
    std::string component_;
    Progress quiet_;
    bool has_work_;
    std::future<Result<stdfs::path>> result_;
};

} // namespace

Result<PreparedLaunch> prepare_instance(Instance& instance, Progress& progress, bool force) {
    net::ConnectionPool connections; // every download batch of this install reuses them
    if (force || !description_present(instance.versionId)) PB_TRY(install_instance_loader(instance, progress));
    progress.set_stage("Reading version metadata", 0);
    PB_ASSIGN(auto version, mojang::resolve_version(*instance.versionId));
    PB_ASSIGN(auto game_dir, instances::game_dir(instance.id));
    JavaFetch java(instance, version, progress.id(), force);
    PB_ASSIGN(auto files, mojang::download_game_files(game_dir, version, progress, force));
    PB_TRY(client_mod::apply_to_instance(instance, game_dir, progress));
    PB_ASSIGN(auto java_path, java.wait(progress));
    return PreparedLaunch{std::move(version), std::move(files), std::move(java_path)};
}

} // namespace pb::launch
