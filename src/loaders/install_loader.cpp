// Which road a loader takes to its version description.
#include <fmt/format.h>

#include "loaders/install.hpp"
#include "loaders/versions.hpp"
#include "mojang/version.hpp"

namespace pb::loaders {

// Both version strings are checked before any branch runs. Each branch returns the id of the
// version description to launch; for vanilla that is loader_version unchanged, once the game's own
// description is in place.
Result<std::string> install_loader(std::string_view loader, std::string_view game, std::string_view loader_version,
                                   Progress& progress) {
    PB_TRY(check_version_string(game));
    PB_TRY(check_version_string(loader_version));
    if (loader == "vanilla") {
        PB_TRY(mojang::ensure_version_json(game));
        return std::string(loader_version);
    }
    if (loader == "fabric" || loader == "quilt") return install_profile(loader, game, loader_version, progress);
    if (loader == "forge" || loader == "neoforge")
        return install_with_installer(loader, game, loader_version, progress);
    // Any name other than the five above is an error here, whereas loader_versions answers an
    // unknown name with an empty list.
    return Error(fmt::format("unknown loader {}", loader));
}

} // namespace pb::loaders
