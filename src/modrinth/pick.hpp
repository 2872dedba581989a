#pragma once
// Choosing the version of a project to install into an instance.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "instances/instance.hpp"
#include "modrinth/version.hpp"

namespace pb::modrinth {

// Versions that declare the instance's loader come first, the catalogue's order
// kept otherwise; the first one wins. None when the list is empty.
std::optional<MrVersion> choose_version(std::vector<MrVersion> versions, std::string_view instance_loader);

// The loader filter sent for a project type: the instance's catalogue loaders
// for "mod", none for every other type.
std::vector<std::string> loaders_for_type(std::string_view project_type, std::string_view instance_loader);

// The version of a project to install into the instance: asks the catalogue
// for the instance's game version (and, for a mod, its loaders) and chooses.
// None ("no version") is not an error.
Result<std::optional<MrVersion>> pick_version(std::string_view project_id, const Instance& instance,
                                              std::string_view project_type);

} // namespace pb::modrinth
