#include "paths/paths.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/fs.hpp"

namespace pb {

size_t unicode_space_len(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto rest = s.substr(i);
    static const std::string_view multi[] = {
        "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
        "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
        "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
        "\xe3\x80\x80"};
    for (auto m : multi)
        if (rest.substr(0, m.size()) == m) return m.size();
    return 0;
}

namespace {

size_t ws_len(std::string_view s, size_t i) { return unicode_space_len(s, i); }

stdfs::path compute_root() {
    if (const char* home = std::getenv("PEBBLEHORN_HOME")) {
        std::string v = home;
        if (utf8_valid(v) && !trim(v).empty()) return stdfs::path(v);
    }
    stdfs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && stdfs::path(xdg).is_absolute())
        base = xdg;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = stdfs::path(h) / ".local" / "share";
    else
        base = ".";
    auto fresh = base / ".pebblehorn";
    auto old = base / "Pebblehorn";
    std::error_code ec;
    if (!fs::exists(fresh) && stdfs::is_directory(old, ec) && fs::exists(old / "settings.json")) {
        stdfs::rename(old, fresh, ec); // a failed move is ignored
    }
    return fresh;
}

} // namespace

bool utf8_valid(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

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

std::string trim(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t n = ws_len(s, b);
        if (!n) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        // step back one code point
        size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        if (ws_len(s, k) != e - k) break;
        e = k;
    }
    return std::string(s.substr(b, e - b));
}

const stdfs::path& data_root() {
    static const stdfs::path root = compute_root();
    return root;
}
stdfs::path instances_dir() { return data_root() / "instances"; }
stdfs::path meta_dir() { return data_root() / "meta"; }
stdfs::path cache_dir() { return data_root() / "cache"; }
stdfs::path backgrounds_dir() { return data_root() / "backgrounds"; }
stdfs::path skins_dir() { return data_root() / "skins"; }
stdfs::path trash_dir() { return data_root() / ".trash"; }

Result<stdfs::path> instance_dir(std::string_view id) {
    PB_ASSIGN(auto name, safe_file_name(id));
    return safe_join(instances_dir(), name);
}

Result<std::string> safe_file_name(std::string_view name) {
    auto t = trim(name);
    bool bad = t.empty() || t == "." || t == "..";
    for (char c : t) {
        switch (c) {
        case '/': case '\\': case ':': case '\0': case '*': case '?': case '"': case '<': case '>': case '|':
            bad = true;
            break;
        default: break;
        }
    }
    if (bad) return Error(fmt::format("unsafe file name rejected: {}", name));
    return t;
}

Result<stdfs::path> safe_join(const stdfs::path& base, std::string_view relative) {
    std::string norm(relative);
    for (auto& c : norm)
        if (c == '\\') c = '/';
    if (norm.find(':') != std::string::npos || norm.find('\0') != std::string::npos)
        return Error(fmt::format("unsafe path rejected: {}", norm));
    stdfs::path out = base;
    bool any = false;
    if (!norm.empty() && norm[0] == '/') return Error(fmt::format("unsafe path rejected: {}", norm));
    size_t i = 0;
    while (i <= norm.size()) {
        size_t j = norm.find('/', i);
        if (j == std::string::npos) j = norm.size();
        std::string comp = norm.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") return Error(fmt::format("unsafe path rejected: {}", norm));
        out /= comp;
        any = true;
    }
    if (!any) return Error("empty path rejected");
    return out;
}

stdfs::path simplify_verbatim(const stdfs::path& p) {
    auto s = p.string();
    if (s.rfind("\\\\?\\", 0) == 0 && s.compare(4, 3, "UNC") != 0) return stdfs::path(s.substr(4));
    return p;
}

Result<stdfs::path> ensure_inside(const stdfs::path& root, const stdfs::path& target) {
    std::error_code ec;
    auto r = stdfs::canonical(root, ec);
    if (ec) return Error::from_system(ec).context(fmt::format("missing {}", root.string()));
    r = simplify_verbatim(r);
    auto t = stdfs::canonical(target, ec);
    if (ec) return Error::from_system(ec).context(fmt::format("missing {}", target.string()));
    t = simplify_verbatim(t);
    auto ri = r.begin();
    auto ti = t.begin();
    for (; ri != r.end(); ++ri, ++ti) {
        if (ti == t.end() || *ri != *ti) return Error("path is outside the Pebblehorn folder");
    }
    return t;
}

Result<uint64_t> copy_file(const stdfs::path& src, const stdfs::path& dst) { return fs::copy_file(src, dst); }

namespace extras {
Result<stdfs::path> skin_path(std::string_view account_id) {
    PB_ASSIGN(auto name, safe_file_name(account_id));
    return safe_join(skins_dir(), name + ".png");
}
} // namespace extras

} // namespace pb
