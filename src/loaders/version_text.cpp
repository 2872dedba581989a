// The pure parts of the loader version lists.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "loaders/versions.hpp"
#include "core/json_reader.hpp"
#include "paths/paths.hpp"

namespace pb::loaders {
namespace {

namespace rd = json::rd;
using rd::Ctx;

// Always returns at least one part: "" gives [""], and "1..2" gives ["1", "", "2"]. This lets
// neoforge_prefix read parts[0] without a size check.
std::vector<std::string> split_dots(std::string_view s) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t k = s.find('.', start);
        out.emplace_back(s.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start));
        if (k == std::string_view::npos) return out;
        start = k + 1;
    }
}

Result<MetaLoader> meta_inner(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct MetaLoaderInner"));
    MetaLoader m;
    PB_ASSIGN(m.version, rd::req(c, v, "version", rd::str));
    // An absent "stable" stays nullopt, which fabric_order ranks like true.
    PB_ASSIGN(m.stable, rd::opt(c, v, "stable", rd::boolean));
    return m;
}

Result<MetaLoader> meta_loader(Ctx& c, const Json& v) {
    // Each list element must be an object holding a "loader" object; the version and stable flag
    // come from that inner object.
    PB_TRY(rd::object(c, v, "struct MetaLoader"));
    return rd::req(c, v, "loader", meta_inner);
}

} // namespace

Status check_version_string(std::string_view v) {
    // ok starts from the three whole-text tests, and each character can only clear it. "1.20.1"
    // passes; "..." fails because find_first_not_of('.') finds nothing; any byte above 127 fails.
    bool ok = !v.empty() && v.front() != '-' && v.find_first_not_of('.') != std::string_view::npos;
    for (char c : v) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_' || c == '+';
        ok = ok && allowed;
    }
    if (!ok) return Error(fmt::format("invalid version string: {}", v));
    return {};
}

std::vector<std::string> maven_versions(std::string_view xml) {
    static constexpr std::string_view open = "<version>", close = "</version>";
    std::vector<std::string> out;
    size_t at = 0;
    // Scans forward without regard to nesting. It stops at the first "<version>" that has no
    // closing tag, and an empty pair yields an empty entry.
    for (;;) {
        size_t a = xml.find(open, at);
        if (a == std::string_view::npos) break;
        size_t b = xml.find(close, a + open.size());
        if (b == std::string_view::npos) break;
        out.push_back(trim(xml.substr(a + open.size(), b - a - open.size())));
        at = b + close.size();
    }
    return out;
}

std::optional<std::string> neoforge_prefix(std::string_view game) {
    auto parts = split_dots(game);
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string("0"); };
    if (parts[0] == "1") {
        if (parts.size() < 2) return std::nullopt;
        return parts[1] + "." + part(2) + ".";
    }
    return parts[0] + "." + part(1) + "." + part(2) + ".";
}

Result<std::vector<MetaLoader>> meta_loaders_from_json(const Json& v) {
    rd::Doc doc;
    Ctx c(doc);
    // The reader state is local to each call. A single element that fails to read fails the whole
    // list.
    return rd::list(c, v, meta_loader);
}

std::vector<std::string> fabric_order(const std::vector<MetaLoader>& list) {
    std::vector<MetaLoader> sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), [](const MetaLoader& a, const MetaLoader& b) {
        // a goes before b only when a is not explicitly false and b is. The stable sort keeps the
        // service's order inside each group: [A false, B true, C absent] gives [B, C, A].
        return a.stable != std::optional<bool>(false) && b.stable == std::optional<bool>(false);
    });
    std::vector<std::string> out;
    for (const auto& m : sorted) out.push_back(m.version);
    return out;
}

} // namespace pb::loaders
