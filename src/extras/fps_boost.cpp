#include "extras/fps_boost.hpp"

#include <charconv>
#include <optional>

#include "instances/instance.hpp"

namespace pb::extras {
namespace {

// An unsigned 32-bit decimal: optional "+", then digits only.
std::optional<uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool row_wanted(const FpsBoostRow& row, const std::optional<std::string>& current) {
    if (row.only_lower && current) {
        auto now = read_u32(*current);
        if (now && *now <= *read_u32(row.value)) return false;
    }
    return current != std::optional<std::string>(std::string(row.value));
}

} // namespace

Result<std::vector<std::string>> apply_fps_boost(std::string_view id) {
    // Under the instance's lock, which a deletion takes too: a deleted
    // instance is not found here, and its folder cannot go while we write.
    auto guard = instances::lock(id);
    PB_TRY(instances::load(id));
    PB_ASSIGN(auto path, options::path(id));
    std::vector<std::string> labels;
    PB_TRY(options::edit(path, [&](options::OptionsFile& file) -> Status {
        for (const auto& row : FPS_BOOST_TABLE) {
            if (!row_wanted(row, options::get(file, row.key))) continue;
            options::set(file, row.key, row.value);
            labels.emplace_back(row.label);
        }
        return {};
    }));
    return labels;
}

} // namespace pb::extras
