// Asking a Java executable for its version.
#include <charconv>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "java/detect.hpp"
#include "paths/paths.hpp"
#include "platform/process.hpp"

namespace pb::java {
namespace {

std::optional<uint32_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Only digits are accepted, so signs and spaces fail; from_chars then rejects values too big
    // for 32 bits, such as 99999999999.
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
    // Running to i == size closes the last piece, so there is always at least one piece, possibly
    // empty, and parts[0] below is in range.
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || v[i] == '.' || v[i] == '_' || v[i] == '-' || v[i] == '+') {
            out.push_back(v.substr(start, i - start));
            start = i + 1;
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
    // Old-style versions put the major second: "1.8.0_392" splits into 1, 8, 0 and 392 and gives
    // 8, while "17.0.9" gives 17.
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
    // stderr is placed first, so a quoted version there wins over one in stdout.
    return parse_version_output(lossy_utf8(run->err) + lossy_utf8(run->out));
}

} // namespace pb::java

namespace pb::java {

std::optional<uint32_t> release_file_major(std::string_view text) {
    constexpr std::string_view key = "JAVA_VERSION=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // A line counts only when it starts with the key. The first such line decides, and if it
        // does not parse the result is none, without trying later lines.
        if (line.substr(0, key.size()) != key) continue;
        // JAVA_VERSION="17.0.9" reads like the first line of "java -version".
        auto parsed = parse_version_output(line);
        if (parsed) return parsed->major;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint32_t> major_of(const stdfs::path& java) {
    if (auto real = fs::canonical(java)) {
        // The canonical path resolves links to .../bin/java, so two parents up is the installation
        // folder that holds release.
        auto release = real->parent_path().parent_path() / "release";
        auto info = fs::probe(release, fs::Follow::Yes);
        // Only a regular file under 64 KiB is read. Otherwise, or when release gives no major, the
        // executable is run instead.
        if (info && info->kind == fs::Kind::File && info->size < 65536) {
            if (auto text = fs::read_file(release))
                if (auto m = release_file_major(*text)) return m;
        }
    }
    if (auto probed = probe_java(java)) return probed->major;
    return std::nullopt;
}

} // namespace pb::java
