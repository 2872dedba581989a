#pragma once
// Installing a mod loader: the version description of a game version with its
// loader, stored in the meta folder under an id of its own.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb {
class Progress;
}

namespace pb::loaders {

// Vanilla: the game version's own description (its id is returned).
// Fabric, Quilt: the meta service's profile, stored as "{loader}-loader-{v}-{game}".
// Forge, NeoForge: the installer jar run as a child Java process; the id it declares.
Result<std::string> install_loader(std::string_view loader, std::string_view game, std::string_view loader_version,
                                   Progress& progress);

// ---- Fabric and Quilt (profile.cpp) ----------------------------------------------
// "fabric-loader-{loader}-{game}" / "quilt-loader-{loader}-{game}".
std::string profile_id(std::string_view loader, std::string_view game, std::string_view loader_version);
// The served profile with its `id` replaced; null becomes {"id": id}; any
// other value that is not an object is refused.
Result<Json> profile_with_id(Json served, const std::string& id);
Result<std::string> install_profile(std::string_view loader, std::string_view game, std::string_view loader_version,
                                    Progress& progress);

// ---- Forge and NeoForge (installer.cpp) --------------------------------------------
// The installer address of one loader version.
std::string installer_url(std::string_view loader, std::string_view loader_version);
// The cached installer jar: cache/installers/{loader}-{version}-installer.jar.
std::filesystem::path installer_path(std::string_view loader, std::string_view loader_version);
// The version id an installer jar declares (version.json, else install_profile.json).
Result<std::string> installer_version_id(const std::filesystem::path& jar);
Result<std::string> install_with_installer(std::string_view loader, std::string_view game,
                                           std::string_view loader_version, Progress& progress);

// An installer still running after this is stopped.
inline constexpr std::chrono::minutes INSTALLER_TIME_LIMIT{15};
// Each of its streams is kept up to this many bytes (the last ones).
inline constexpr size_t INSTALLER_OUTPUT_LIMIT = 1u << 20;

// How a finished installer ended and what it printed (each stream bounded).
struct InstallerRun {
    int exit_code = -1;     // -1 when it did not exit normally
    bool timed_out = false; // killed after INSTALLER_TIME_LIMIT
    std::string out;
    std::string err;
};
// Runs `java -jar {jar} --installClient {meta}` in the cache folder on the
// blocking pool and waits for it. Fails only when it cannot be started.
Result<InstallerRun> run_installer(const std::filesystem::path& java, const std::filesystem::path& jar,
                                   std::chrono::milliseconds limit = INSTALLER_TIME_LIMIT);

// At most the last `n` lines of text (split at "\n", a "\r" before it is part
// of the line end; invalid UTF-8 replaced), in their order.
std::vector<std::string> last_output_lines(std::string_view text, size_t n = 8);

} // namespace pb::loaders
