// Reading a description's inheritance chain and folding it into one.
#include <set>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "mojang/version.hpp"

namespace pb::mojang {
namespace {

// A stored description is read as it is (its failure is final); a missing
// one is taken from the version manifest.
Result<VersionJson> obtain(const std::string& id) {
    PB_ASSIGN(auto path, version_json_path(id));
    if (fs::exists(path)) return load_version_json(id);
    return ensure_version_json(id);
}

Result<std::vector<VersionJson>> gather_chain(std::string_view id) {
    std::vector<VersionJson> chain;
    std::set<std::string> seen;
    std::string current(id);
    for (;;) {
        if (!seen.insert(current).second) return Error(fmt::format("version inheritance loop at {}", current));
        PB_ASSIGN(auto v, obtain(current));
        chain.push_back(std::move(v));
        if (!chain.back().inherits_from) return chain;
        current = *chain.back().inherits_from;
    }
}

} // namespace

Result<VersionJson> resolve_version(std::string_view id) {
    PB_ASSIGN(auto chain, gather_chain(id));
    VersionJson merged = std::move(chain.back());
    for (size_t i = chain.size() - 1; i-- > 0;) merged = merge_versions(chain[i], merged);
    merged.inherits_from.reset();
    if (!merged.jar) merged.jar = merged.id;
    return merged;
}

} // namespace pb::mojang
