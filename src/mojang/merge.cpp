// Folding a child description over its parent.
#include <set>

#include "mojang/version.hpp"

namespace pb::mojang {
namespace {

// The child's value wins whenever it is set, even if it holds an empty string or list.
template <class T>
std::optional<T> either(const std::optional<T>& child, const std::optional<T>& parent) {
    return child ? child : parent;
}

// When both sides have arguments, the parent's come first and the child's are appended. For
// example, parent game [a, b] and child game [c] give [a, b, c]. Other fields of the parent's
// Arguments are kept as they are.
std::optional<Arguments> merge_arguments(const std::optional<Arguments>& child, const std::optional<Arguments>& parent) {
    if (!child || !parent) return either(child, parent);
    Arguments a = *parent;
    a.game.insert(a.game.end(), child->game.begin(), child->game.end());
    a.jvm.insert(a.jvm.end(), child->jvm.begin(), child->jvm.end());
    return a;
}

// The child's libraries, then the parent's; of two with one key the first
// stays. Natives libraries always stay and record no key.
std::vector<Library> merge_libraries(const std::vector<Library>& child, const std::vector<Library>& parent) {
    std::vector<Library> out;
    std::set<std::string> seen;
    for (const auto* list : {&child, &parent}) {
        for (const auto& lib : *list) {
            if (lib.natives || seen.insert(library_key(lib.name)).second) out.push_back(lib);
        }
    }
    return out;
}

} // namespace

// Drops the "@ext" suffix and the version part, keeping every other part. For example,
// "g:a:1.0:natives" gives "g:a:natives" and "g:a:2.0@zip" gives "g:a", so two versions of one
// artifact collide. A name with fewer than three parts is returned without its suffix.
std::string library_key(std::string_view name) {
    std::string_view base = name.substr(0, name.find('@'));
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t k = base.find(':', start);
        parts.push_back(base.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start));
        if (k == std::string_view::npos) break;
        start = k + 1;
    }
    if (parts.size() < 3) return std::string(base);
    std::string key = std::string(parts[0]) + ":" + std::string(parts[1]);
    for (size_t i = 3; i < parts.size(); ++i) key += ":" + std::string(parts[i]);
    return key;
}

// Every optional field takes the child's value over the parent's, except `downloads`, which
// prefers the parent's. The client jar download therefore comes from the root of the chain.
// `inheritsFrom` is left unset in the result.
VersionJson merge_versions(const VersionJson& child, const VersionJson& parent) {
    VersionJson m;
    m.id = child.id;
    m.type = either(child.type, parent.type);
    m.main_class = either(child.main_class, parent.main_class);
    m.minecraft_arguments = either(child.minecraft_arguments, parent.minecraft_arguments);
    m.arguments = merge_arguments(child.arguments, parent.arguments);
    m.libraries = merge_libraries(child.libraries, parent.libraries);
    m.asset_index = either(child.asset_index, parent.asset_index);
    m.assets = either(child.assets, parent.assets);
    m.java_version = either(child.java_version, parent.java_version);
    m.logging = either(child.logging, parent.logging);
    // Falls back to the parent's id, so a loader description inheriting "1.20.1" with no jar of
    // its own gets jar "1.20.1".
    m.jar = child.jar ? child.jar : parent.jar ? parent.jar : std::optional<std::string>(parent.id);
    m.downloads = parent.downloads ? parent.downloads : child.downloads;
    return m;
}

} // namespace pb::mojang
