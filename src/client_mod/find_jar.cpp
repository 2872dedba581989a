// Where the client-mod jar of a game version comes from.

#include "app/setup.hpp"
#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"
#include "platform/user_dirs.hpp"

namespace pb::client_mod {

// The loader names are compared exactly, so only lowercase "fabric" and "quilt" match.
bool is_supported(const Instance& instance) {
    return (instance.loader == "fabric" || instance.loader == "quilt") &&
           instances::is_client_version(instance.gameVersion);
}

// The resource folder's client-mod folder is checked before the environment folder. An unset or
// empty variable adds no candidate, and the first candidate that exists is returned.
std::optional<std::filesystem::path> find_mod_jar(std::string_view game_version) {
    if (!instances::is_client_version(game_version)) return std::nullopt;
    auto name = fs::path_from_utf8(std::string(game_version) + ".jar");
    std::vector<std::filesystem::path> candidates;
    if (!app::client_mod_dir().empty()) candidates.push_back(app::client_mod_dir() / name);
    if (auto extra = platform::env_var(MOD_DIR_ENV); extra && !extra->empty())
        candidates.push_back(fs::path_from_utf8(*extra) / name);
    for (const auto& c : candidates) {
        if (fs::exists(c)) return c;
    }
    return std::nullopt;
}

} // namespace pb::client_mod
