/*
 * Chooses the version of a project for an instance. pick_version asks the catalogue for the
 * instance's game version, using the instance's loaders as a filter only for mods. choose_version
 * then moves versions naming the instance's own loader ahead of the rest and takes the first.
 */
#include "modrinth/pick.hpp"

#include <algorithm>

#include "modrinth/api.hpp"

namespace pb::modrinth {

std::optional<MrVersion> choose_version(std::vector<MrVersion> versions, std::string_view instance_loader) {
    auto declares = [&](const MrVersion& v) {
        return std::find(v.loaders.begin(), v.loaders.end(), instance_loader) != v.loaders.end();
    };
    // stable_partition keeps the catalogue's order in both groups: [quilt-only v2, fabric v1] on a
    // fabric instance puts v1 first.
    std::stable_partition(versions.begin(), versions.end(), declares);
    if (versions.empty()) return std::nullopt;
    return std::move(versions.front());
}

std::vector<std::string> loaders_for_type(std::string_view project_type, std::string_view instance_loader) {
    if (project_type == "mod") return loader_filter(instance_loader);
    return {};
}

} // namespace pb::modrinth

namespace pb::modrinth {

Result<std::optional<MrVersion>> pick_version(std::string_view project_id, const Instance& instance,
                                              std::string_view project_type) {
    PB_ASSIGN(auto values, project_versions(project_id, loaders_for_type(project_type, instance.loader),
                                            std::vector<std::string>{instance.gameVersion}));
    return choose_version(parse_version(values), instance.loader);
}

} // namespace pb::modrinth
