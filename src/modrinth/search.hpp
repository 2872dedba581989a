#pragma once
// Catalogue search: one SearchQuery of the content browser becomes one GET of
// the catalogue's search endpoint; the reply is handed back unread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fields.hpp"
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

// The content browser's query: every key may be absent (it keeps its default).
template <class V, json::Form<SearchQuery> R>
void fields(V& v, R& r) {
    v.record("struct SearchQuery");
    v.def("query", r.query);
    v.def("projectType", r.project_type);
    v.opt("gameVersion", r.game_version);
    v.opt("loader", r.loader);
    v.def("categories", r.categories);
    v.def("sort", r.sort);
    v.def("offset", r.offset);
    v.def("limit", r.limit);
}

Result<SearchQuery> read_search_query(const Json& v);

// The facet groups, AND between groups and OR inside one.
std::vector<std::vector<std::string>> search_facets(const SearchQuery& q);
// "{api}/search?query=...&facets=...&index=...&offset=...&limit=..."
std::string search_url(const SearchQuery& q);

} // namespace pb::modrinth
