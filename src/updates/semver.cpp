/*
 * Parses semantic versions and orders them. parse_semver first cuts off build metadata after the
 * first '+' and checks it, then cuts the pre-release after the first '-' of what remains, then
 * requires exactly three numeric parts. So "1.0.0-x-y+b.5" gives 1.0.0 with pre-release ["x-y"].
 * compare orders by the numbers, then by pre-release identifiers.
 */
#include "updates/semver.hpp"

#include <charconv>

namespace pb::updates {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

bool number(std::string_view s, uint64_t& out) {
    // Leading zeros are refused ("01" fails, "0" passes); a value beyond uint64_t makes from_chars
    // fail, so it is refused too.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Two numeric identifiers compare by length first, then text: "9" is less than "10". This holds
// because numeric pre-release identifiers carry no leading zeros.
int compare_identifier(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (na != nb) return na ? -1 : 1; // numeric identifiers sort first
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto bad = [&] { return Error("invalid version " + std::string(text)); };
    std::string_view core = text;
    // Build identifiers are only checked and then discarded, so they play no part in compare.
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        for (auto id : split(core.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return bad();
        core = core.substr(0, plus);
    }
    SemVer v;
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        for (auto id : split(core.substr(dash + 1), '.')) {
            // "1.0.0-rc.01" is refused for its leading zero, and "1.0.0-" fails because the split
            // yields one empty identifier.
            if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
            v.pre.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    auto nums = split(core, '.');
    if (nums.size() != 3 || !number(nums[0], v.major) || !number(nums[1], v.minor) || !number(nums[2], v.patch))
        return bad();
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // With equal numbers, a release ranks above any pre-release: 1.0.0 is greater than 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
    if (a.pre.size() == b.pre.size()) return 0;
    // When one list is a prefix of the other, the longer one is greater: "alpha" is less than
    // "alpha.1".
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

} // namespace pb::updates
