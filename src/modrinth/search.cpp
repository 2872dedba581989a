#include "modrinth/search.hpp"

#include <fmt/format.h>

#include "modrinth/api.hpp"

namespace pb::modrinth {

namespace {

// Absent keys keep the default; a present key must have the right type.
template <class T, class F>
Status read_into(const Json& obj, std::string_view key, T& out, F read) {
    const Json* v = json::find(obj, key);
    if (!v) return {};
    auto r = read(*v);
    if (!r) return Error(fmt::format("{} for field `{}`", r.error().to_string(), key));
    out = std::move(*r);
    return {};
}

Result<std::optional<std::string>> nullable_text(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    PB_ASSIGN(auto s, json::as_string(v));
    return std::optional<std::string>(std::move(s));
}

std::string sort_index(const std::string& sort) {
    for (const char* known : {"downloads", "follows", "newest", "updated"})
        if (sort == known) return sort;
    return "relevance";
}

uint32_t page_size(uint32_t limit) {
    if (limit == 0) return 1;
    return limit > 100 ? 100 : limit;
}

} // namespace

Result<SearchQuery> read_search_query(const Json& v) {
    PB_TRY(json::expect_object(v, "struct SearchQuery"));
    SearchQuery q;
    PB_TRY(read_into(v, "query", q.query, json::as_string));
    PB_TRY(read_into(v, "projectType", q.project_type, json::as_string));
    PB_TRY(read_into(v, "gameVersion", q.game_version, nullable_text));
    PB_TRY(read_into(v, "loader", q.loader, nullable_text));
    PB_TRY(read_into(v, "categories", q.categories, json::as_strings));
    PB_TRY(read_into(v, "sort", q.sort, json::as_string));
    PB_TRY(read_into(v, "offset", q.offset, json::as_u32));
    PB_TRY(read_into(v, "limit", q.limit, json::as_u32));
    return q;
}

std::vector<std::vector<std::string>> search_facets(const SearchQuery& q) {
    const std::string type = q.project_type.empty() ? "mod" : q.project_type;
    std::vector<std::vector<std::string>> groups{{"project_type:" + type}};
    if (q.game_version && !q.game_version->empty()) groups.push_back({"versions:" + *q.game_version});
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
