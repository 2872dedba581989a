// Fetching the loader version lists.
#include "loaders/versions.hpp"

#include <algorithm>
#include "net/net.hpp"

namespace pb::loaders {
namespace {

// Quilt keeps the order the service sent; only Fabric is reordered.
Result<std::vector<std::string>> meta_list(const std::string& base, std::string_view game, bool fabric) {
    PB_ASSIGN(auto list, net::get_json_as<std::vector<MetaLoader>>(base + "/versions/loader/" + std::string(game),
                                                                   meta_loaders_from_json));
    if (fabric) return fabric_order(list);
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.version);
    return out;
}

Result<std::vector<std::string>> maven_list(const std::string& base, const std::optional<std::string>& prefix,
                                            bool newest_first) {
    // The metadata is fetched even when there is no prefix, so a fetch failure is still reported;
    // only after that does a missing prefix give an empty list.
    PB_ASSIGN(auto xml, net::get_text(base + "/maven-metadata.xml"));
    std::vector<std::string> out;
    if (!prefix) return out;
    for (auto& v : maven_versions(xml))
        if (v.rfind(*prefix, 0) == 0) out.push_back(std::move(v));
    if (newest_first) std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

Result<std::vector<std::string>> loader_versions(std::string_view loader, std::string_view game) {
    PB_TRY(check_version_string(game));
    if (loader == "fabric") return meta_list(FABRIC_META, game, true);
    if (loader == "quilt") return meta_list(QUILT_META, game, false);
    // Forge entries are kept when they begin with the game version followed by "-".
    if (loader == "forge") return maven_list(FORGE_MAVEN, std::string(game) + "-", false);
    if (loader == "neoforge") return maven_list(NEOFORGE_MAVEN, neoforge_prefix(game), true);
    return std::vector<std::string>{};
}

std::string forge_listed_id(const std::vector<std::string>& listed, const std::string& version) {
    // An exact match wins. Otherwise the first id in list order (Forge's file order) that extends
    // `version` with "-" is taken.
    if (std::find(listed.begin(), listed.end(), version) != listed.end()) return version;
    const std::string prefix = version + "-";
    for (const auto& id : listed)
        if (id.rfind(prefix, 0) == 0) return id;
    return version;
}

std::string listed_forge_version(std::string_view game, const std::string& version) {
    // Fetches the whole Forge list on each call.
    auto listed = loader_versions("forge", game);
    return listed ? forge_listed_id(*listed, version) : version;
}

} // namespace pb::loaders
