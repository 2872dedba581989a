#pragma once
// Installing catalogue content into an instance: one version with the versions
// it requires, a project's best version, and the performance-mod set.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "modrinth/summary.hpp"

namespace pb {
class Progress;
}

namespace pb::modrinth {

// How many versions one install may fetch, dependencies included; a catalogue
// whose dependency chain goes further is refused rather than followed.
inline constexpr size_t MAX_INSTALL_VERSIONS = 64;

// The version and everything it requires, depth first. The world is used only
// when the version turns out to be a data pack.
Result<InstallSummary> install_version(const std::optional<std::string>& world, std::string_view instance_id,
                                       std::string_view version_id, Progress& progress);
// The same, reusing project objects this operation already fetched (by id).
Result<InstallSummary> install_version(const std::optional<std::string>& world, std::string_view instance_id,
                                       std::string_view version_id, Progress& progress,
                                       std::map<std::string, Value> known_projects);

// The version of the project that fits the instance, with its dependencies.
Result<InstallSummary> install_project(const std::optional<std::string>& world, std::string_view instance_id,
                                       std::string_view project_id, Progress& progress);

// Sodium, Lithium, FerriteCore and ImmediatelyFast, each unless present; a row
// that fails becomes a `skipped` line. Fails only for an unreadable instance
// and a vanilla one.
Result<InstallSummary> install_perf_mods(std::string_view instance_id, Progress& progress);

// Finishes, or undoes, the content install that a process cut off after
// writing its change into `staging` (its staging folder, left abandoned).
// Whether the folder may go: a change that can neither be finished nor
// undone keeps it (with the files it holds) for a later start. A folder
// without such a change (cut off before anything of the instance moved) may
// go. For the start-up sweep (sweep_scraps).
bool finish_interrupted_install(const std::filesystem::path& staging);

} // namespace pb::modrinth
