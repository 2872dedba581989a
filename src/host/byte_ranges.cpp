/*
 * Turns the value of a Range header into inclusive byte ranges clipped to a file's size, and
 * builds the Content-Range and multipart part texts for the reply. parse_ranges splits the specs
 * at commas, trims them and hands each to parse_one, which sorts it as good, unsatisfiable or
 * malformed. That sorting decides whether the reply carries the ranges, the whole file or a 416
 * error.
 */
#include "host/byte_ranges.hpp"

#include <charconv>

namespace pb::host {
namespace {

constexpr size_t kMaxRanges = 16;

// The whole string must be decimal digits. A sign, a blank, trailing text or a value past 2^64-1
// gives nullopt.
std::optional<uint64_t> to_u64(std::string_view s) {
    uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

enum class Spec { Good, Unsatisfiable, Malformed };

// One "a-b", "a-" or "-n" of a file of `size` bytes.
Spec parse_one(std::string_view spec, uint64_t size, ByteRange& r) {
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return Spec::Malformed;
    auto a = spec.substr(0, dash), b = spec.substr(dash + 1);
    if (a.empty()) { // the last n bytes
        auto n = to_u64(b);
        if (!n) return Spec::Malformed;
        if (*n == 0 || size == 0) return Spec::Unsatisfiable;
        // With size 1000, "-100" gives 900-999, and "-5000" is clipped to the whole file, 0-999.
        r = {*n >= size ? 0 : size - *n, size - 1};
        return Spec::Good;
    }
    auto first = to_u64(a);
    // For "a-", last takes first's value only so the check below passes. The range then runs to
    // the end of the file, so with size 1000 "500-" gives 500-999.
    auto last = b.empty() ? first : to_u64(b);
    if (!first || !last) return Spec::Malformed;
    if (*first >= size) return Spec::Unsatisfiable;
    if (!b.empty() && *last < *first) return Spec::Malformed;
    r = {*first, b.empty() ? size - 1 : std::min<uint64_t>(*last, size - 1)};
    return Spec::Good;
}

} // namespace

Result<std::optional<std::vector<ByteRange>>> parse_ranges(std::string_view header, uint64_t size) {
    using Out = std::optional<std::vector<ByteRange>>;
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return Out{};
    header.remove_prefix(unit.size());
    std::vector<ByteRange> good;
    uint64_t total = 0;
    size_t count = 0;
    // The bound is <=, so the spec after the last comma is still parsed. An empty spec has no dash
    // and is malformed, so "bytes=" and "0-1," both send the whole file.
    for (size_t start = 0; start <= header.size(); ++count) {
        size_t comma = header.find(',', start);
        if (comma == std::string_view::npos) comma = header.size();
        ByteRange r;
        Spec s = parse_one(trim_spaces(header.substr(start, comma - start)), size, r);
        // count is the number of specs before this one, so a seventeenth spec falls back to the
        // whole file.
        if (s == Spec::Malformed || count >= kMaxRanges) return Out{};
        if (s == Spec::Good) {
            good.push_back(r);
            total += r.last - r.first + 1;
        }
        start = comma + 1;
    }
    if (good.empty()) return Error("range not satisfiable");
    if (good.size() > 1 && total > size) return Out{};
    return Out(std::move(good));
}

std::string content_range(const ByteRange& r, uint64_t size) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}

std::string part_head(std::string_view boundary, std::string_view type, const ByteRange& r, uint64_t size) {
    return "--" + std::string(boundary) + "\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Range: " + content_range(r, size) + "\r\n\r\n";
}

std::string closing_line(std::string_view boundary) { return "--" + std::string(boundary) + "--\r\n"; }

} // namespace pb::host
