#pragma once
// The launcher's own client mod in an instance's mods folder, with Fabric API,
// and the client edition's performance mods and PvP resource pack (once).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "instances/instance.hpp"

namespace pb {
class Progress;
}

namespace pb::client_mod {

inline constexpr const char* MOD_FILE = "pebblehorn-mod.jar";
inline constexpr const char* MOD_DIR_ENV = "PEBBLEHORN_MOD_DIR";
inline constexpr const char* FABRIC_API_PROJECT = "P7dR8mSH";
inline constexpr const char* PVP_PACK_PROJECT = "Vysdm6cd";
inline constexpr const char* UI_PACK_FILE = "Pebblehorn-UI.zip"; // the launcher's title-screen pack

// Fabric or Quilt on one of the client versions.
bool is_supported(const Instance& instance);
// "{game}.jar" in the resource folder's client-mod folder, else in
// $PEBBLEHORN_MOD_DIR; nothing for other game versions or when neither has it.
std::optional<std::filesystem::path> find_mod_jar(std::string_view game_version);
// Some entry is Fabric API.
bool has_fabric_api(const std::vector<ContentEntry>& content);
// Adds "file/{pack}" to the instance's resourcePacks option (before the
// title-screen pack when that is listed); writes nothing when it is listed.
Status enable_resource_pack(std::string_view instance_id, std::string_view pack_file);
// The content entry of the copied client mod.
ContentEntry mod_entry(std::string sha512);

// Installs the client mod and its companions, or removes it when the instance
// does not want it or cannot run it. The record is updated in place and saved.
Status apply_to_instance(Instance& instance, const std::filesystem::path& game_dir, Progress& progress);

} // namespace pb::client_mod
