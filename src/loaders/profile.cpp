// Fabric and Quilt: the meta service's ready profile, stored under an id of ours.
#include <fmt/format.h>

#include "core/fs.hpp"
#include "loaders/install.hpp"
#include "loaders/versions.hpp"
#include "mojang/version.hpp"
#include "net/net.hpp"
#include "progress/progress.hpp"

namespace pb::loaders {

std::string profile_id(std::string_view loader, std::string_view game, std::string_view loader_version) {
    // For example, fabric, game 1.20.1 and loader 0.15.0 give "fabric-loader-0.15.0-1.20.1".
    return fmt::format("{}-loader-{}-{}", loader, loader_version, game);
}

// A null body becomes an empty object, so the profile then holds only the id. Arrays, texts and
// numbers are refused, naming their kind through json::describe. Any "id" the service sent is
// overwritten.
Result<Json> profile_with_id(Json served, const std::string& id) {
    if (served.is_null()) served = Json::object();
    if (!served.is_object())
        return Error(fmt::format("loader profile {} is {}, expected a map", id, json::describe(served)));
    served["id"] = id;
    return served;
}

Result<std::string> install_profile(std::string_view loader, std::string_view game, std::string_view loader_version,
                                    Progress& progress) {
    progress.set_stage(fmt::format("Installing {} loader {}", loader, loader_version), 0);
    // Any loader other than "fabric" uses the Quilt service; install_loader sends only fabric or
    // quilt here.
    const char* base = loader == "fabric" ? FABRIC_META : QUILT_META;
    std::string url = fmt::format("{}/versions/loader/{}/{}/profile/json", base, game, loader_version);
    PB_ASSIGN(Json served, net::get_json(url));
    std::string id = profile_id(loader, game, loader_version);
    PB_ASSIGN(Json profile, profile_with_id(std::move(served), id));
    // The game's own description is ensured before the profile is written. A failure at any
    // earlier step leaves no profile file under the new id.
    PB_TRY(mojang::ensure_version_json(game));
    PB_ASSIGN(auto path, mojang::version_json_path(id));
    PB_TRY(fs::write_atomic(path, json::pretty(profile)));
    return id;
}

} // namespace pb::loaders
