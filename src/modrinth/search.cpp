/*
 * Builds the catalogue search URL from a content browser query. Facets come from the project type,
 * game version, loader and categories, and are sent as a compact JSON array of arrays. The text,
 * sort index, offset and clamped page size go alongside them.
 */
#include "modrinth/search.hpp"

#include <fmt/format.h>

#include "modrinth/api.hpp"

namespace pb::modrinth {

namespace {

// Any sort other than these four, including an empty one, becomes "relevance".
std::string sort_index(const std::string& sort) {
    for (const char* known : {"downloads", "follows", "newest", "updated"})
        if (sort == known) return sort;
    return "relevance";
}

// Clamps the page size to 1..100: a limit of 0 asks for 1 result, 250 asks for 100.
uint32_t page_size(uint32_t limit) {
    if (limit == 0) return 1;
    return limit > 100 ? 100 : limit;
}

} // namespace

Result<SearchQuery> read_search_query(const Json& v) { return json::read_record<SearchQuery>(v); }

std::vector<std::vector<std::string>> search_facets(const SearchQuery& q) {
    // An empty project type searches mods.
    const std::string type = q.project_type.empty() ? "mod" : q.project_type;
    std::vector<std::vector<std::string>> groups{{"project_type:" + type}};
    if (q.game_version && !q.game_version->empty()) groups.push_back({"versions:" + *q.game_version});
    // The loader is added only for mods and modpacks, and never for "vanilla". Quilt also matches
    // fabric inside the same OR group: "quilt" gives ["categories:quilt","categories:fabric"].
    if (q.loader && !q.loader->empty() && *q.loader != "vanilla" && (type == "mod" || type == "modpack")) {
        std::vector<std::string> group{"categories:" + *q.loader};
        if (*q.loader == "quilt") group.push_back("categories:fabric");
        groups.push_back(std::move(group));
    }
    for (const auto& c : q.categories) groups.push_back({"categories:" + c});
    return groups;
}

std::string search_url(const SearchQuery& q) {
    Value facets = Value::array();
    for (const auto& group : search_facets(q)) facets.push_back(group);
    return fmt::format("{}/search?query={}&facets={}&index={}&offset={}&limit={}", API_BASE, encode_query(q.query),
                       encode_query(json::compact(facets)), sort_index(q.sort), q.offset, page_size(q.limit));
}

} // namespace pb::modrinth
