#pragma once
// The loader versions that exist for one game version, best candidate first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::loaders {

inline constexpr const char* FABRIC_META = "https://meta.fabricmc.net/v2";
inline constexpr const char* QUILT_META = "https://meta.quiltmc.org/v3";
inline constexpr const char* FORGE_MAVEN = "https://maven.minecraftforge.net/net/minecraftforge/forge";
inline constexpr const char* NEOFORGE_MAVEN = "https://maven.neoforged.net/releases/net/neoforged/neoforge";

// Accepts ASCII letters, digits and . - _ + ; refuses "", texts made only of
// dots and texts starting with "-" ("invalid version string: {}").
Status check_version_string(std::string_view v);

// The texts between "<version>" and "</version>", trimmed, in file order.
std::vector<std::string> maven_versions(std::string_view xml);

// The prefix NeoForge versions of a game version start with ("21.1." for
// 1.21.1, "26.1.0." for 26.1); none for a game version of only "1".
std::optional<std::string> neoforge_prefix(std::string_view game);

struct MetaLoader {
    std::string version;
    std::optional<bool> stable;
};
Result<std::vector<MetaLoader>> meta_loaders_from_json(const Json& v);
// Fabric's order: entries whose `stable` is false after all others, stably.
std::vector<std::string> fabric_order(const std::vector<MetaLoader>& list);

// Forge published the builds of some old game versions with the game version
// repeated as a branch suffix ("1.7.10-10.13.4.1614-1.7.10"), while other
// launchers record "{game}-{forge}". `version` itself when `listed` holds it;
// else the first listed id that begins with `version` followed by "-"; else
// `version` unchanged.
std::string forge_listed_id(const std::vector<std::string>& listed, const std::string& version);

// forge_listed_id over the Forge list of `game`; `version` unchanged when the
// list cannot be fetched (the installer's download then says what is wrong).
std::string listed_forge_version(std::string_view game, const std::string& version);

// "fabric", "quilt", "forge", "neoforge"; any other name gives an empty list.
Result<std::vector<std::string>> loader_versions(std::string_view loader, std::string_view game);

} // namespace pb::loaders
