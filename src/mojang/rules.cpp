/*
 * Decides whether conditional libraries and arguments apply on a platform, and turns Maven
 * coordinates into relative file paths. A rule applies when its OS constraints match and its
 * feature requirements match the given features. rules_allow lets the last applying rule decide.
 * maven_path splits the coordinate on ':' and builds the usual directory layout.
 */
#include "mojang/rules.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pb::mojang {
namespace {

// A rule with neither os nor features applies everywhere. Each given OS field must match exactly.
// A feature absent from `features` counts as false, so a rule wanting false applies when the
// feature is missing.
bool applies(const Rule& r, const Features& features, const platform::OsConstants& os) {
    if (r.os) {
        if (r.os->name && *r.os->name != os.os_name) return false;
        if (r.os->arch && *r.os->arch != os.arch) return false;
    }
    if (r.features) {
        for (const auto& [name, wanted] : *r.features) {
            auto it = features.find(name);
            bool have = it != features.end() && it->second;
            if (have != wanted) return false;
        }
    }
    return true;
}

// Keeps empty pieces: "a::b" gives ["a", "", "b"], and an empty input gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t k = s.find(sep, start);
        out.emplace_back(s.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start));
        if (k == std::string_view::npos) return out;
        start = k + 1;
    }
}

} // namespace

bool rules_allow(const std::vector<Rule>& rules, const Features& features, const platform::OsConstants& os) {
    if (rules.empty()) return true;
    bool verdict = false;
    // Later applying rules override earlier ones. For example, [allow, disallow os=osx] gives
    // false on osx and true elsewhere.
    for (const auto& r : rules)
        if (applies(r, features, os)) verdict = r.action == "allow";
    return verdict;
}

Result<std::string> maven_path(std::string_view coordinate) {
    auto at = coordinate.find('@');
    std::string_view base = coordinate.substr(0, at);
    std::string ext = at == std::string_view::npos ? "jar" : std::string(coordinate.substr(at + 1));
    auto parts = split(base, ':');
    if (parts.size() < 3) return Error(fmt::format("bad maven coordinate: {}", coordinate));
    std::string group = parts[0];
    std::replace(group.begin(), group.end(), '.', '/');
    const auto& artifact = parts[1];
    const auto& version = parts[2];
    // Only the fourth part is used as the classifier; any parts after it are ignored. For example,
    // "org.lwjgl:lwjgl:3.3.1:natives-linux" gives
    // "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar".
    std::string file = parts.size() == 3 ? fmt::format("{}-{}.{}", artifact, version, ext)
                                         : fmt::format("{}-{}-{}.{}", artifact, version, parts[3], ext);
    return fmt::format("{}/{}/{}/{}", group, artifact, version, file);
}

} // namespace pb::mojang
