#pragma once
// Catalogue search: one SearchQuery of the content browser becomes one GET of
// the catalogue's search endpoint; the reply is handed back unread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::modrinth {

struct SearchQuery {
    std::string query;
    std::string project_type;
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::vector<std::string> categories;
    std::string sort;
    uint32_t offset = 0;
    uint32_t limit = 0;
};

Result<SearchQuery> read_search_query(const Json& v);

// The facet groups, AND between groups and OR inside one.
std::vector<std::vector<std::string>> search_facets(const SearchQuery& q);
// "{api}/search?query=...&facets=...&index=...&offset=...&limit=..."
std::string search_url(const SearchQuery& q);

} // namespace pb::modrinth
