// Asking a Java executable for its version.
#include <charconv>

#include "java/detect.hpp"
#include "platform/process.hpp"

namespace pb::java {
namespace {

std::optional<uint32_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> pieces(std::string_view v) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == '.' || v[i] == '_' || v[i] == '-' || v[i] == '+') {
            out.push_back(v.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n != 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace

std::optional<ProbedVersion> parse_version_output(std::string_view text) {
    auto open = text.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string version(text.substr(open + 1, close - open - 1));
    auto parts = pieces(version);
    auto first = number(parts[0]);
    if (!first) return std::nullopt;
    uint32_t major = *first;
    if (major == 1) {
        if (parts.size() < 2) return std::nullopt;
        auto second = number(parts[1]);
        if (!second) return std::nullopt;
        major = *second;
    }
    return ProbedVersion{version, major};
}

std::optional<ProbedVersion> probe_java(const stdfs::path& path, std::chrono::milliseconds limit) {
    auto run = platform::run_captured(path, {"-version"}, limit);
    if (!run || run->timed_out) return std::nullopt;
    return parse_version_output(lossy_utf8(run->err) + lossy_utf8(run->out));
}

} // namespace pb::java
