#include "paths/paths.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "platform/code_page.hpp"
#include "platform/user_dirs.hpp"

namespace pb {

namespace {

stdfs::path given_root() {
    if (auto home = platform::env_var("PEBBLEHORN_HOME")) {
        if (utf8_valid(*home) && !trim(*home).empty()) return fs::path_from_utf8(*home);
    }
    // The roaming application-data folder (on Linux the XDG data folder).
    stdfs::path base = platform::known_folder(platform::KnownFolder::RoamingAppData).value_or(".");
    auto fresh = base / ".pebblehorn";
    auto old = base / "Pebblehorn";
    if (!fs::exists(fresh) && fs::kind_of(old, fs::Follow::Yes) == fs::Kind::Dir && fs::exists(old / "settings.json"))
        (void)fs::rename(old, fresh); // a failed move is ignored
    return fresh;
}

// Absolute once, here: every path below the root then names the same file
// wherever it is read, also by the game, which runs in its own folder.
stdfs::path compute_root() { return fs::absolute(given_root()); }

} // namespace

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

Status check_data_root(const stdfs::path& root) {
    for (const auto& part : root.relative_path()) {
        const auto name = fs::path_to_utf8(part);
        if (name == "." || name == ".." || fs::plain_paths_reach(name)) continue;
        return Error(fmt::format("The data folder {} cannot be used: its folder name \"{}\" ends in a dot or a "
                                 "space, which Windows drops from names, so the game would not find its files. "
                                 "Set PEBBLEHORN_HOME to a folder whose names do not end so.",
                                 fs::path_to_utf8(root), name));
    }
    // Java reads the options of a long start from a file in the system's
    // code page: a root that it cannot write is named there by its short
    // names, which the folder gets when it is made, on a volume that keeps
    // them. One that can be named neither way is refused before any launch
    // fails on it. (A folder that cannot be made is the lock's to report.)
    if (!platform::to_system_code_page(fs::path_to_utf8(root), "")) {
        if (!fs::create_dirs(root) || platform::code_page_names(root)) return {};
        return Error(fmt::format("The data folder {} cannot be used: its path holds a character that this system's "
                                 "code page cannot write, and its drive keeps no short (8.3) names to write it by, so "
                                 "Java could not read the game's files there. Set PEBBLEHORN_HOME to a folder whose "
                                 "path holds no such character.",
                                 fs::path_to_utf8(root)));
    }
    return {};
}

bool is_instance_id(std::string_view name) { return !name.empty() && name.front() != '.'; }

Result<stdfs::path> instance_dir(std::string_view id) {
    PB_ASSIGN(auto name, safe_file_name(id));
    if (!is_instance_id(name))
        return Error(fmt::format("{} is not an instance: instance ids never begin with \".\"", name));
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
        out /= fs::path_from_utf8(comp);
        any = true;
    }
    if (!any) return Error("empty path rejected");
    return out;
}

stdfs::path simplify_verbatim(const stdfs::path& p) {
    auto s = fs::path_to_utf8(p);
    if (s.rfind("\\\\?\\", 0) == 0 && s.compare(4, 3, "UNC") != 0) return fs::path_from_utf8(s.substr(4));
    return p;
}

// Both paths are resolved by the file layer (links and junctions as the
// system follows them) and compared as the file system compares names.
Result<stdfs::path> ensure_inside(const stdfs::path& root, const stdfs::path& target) {
    PB_ASSIGN_CTX(auto r, fs::canonical(root), fmt::format("missing {}", fs::path_to_utf8(root)));
    r = simplify_verbatim(r);
    PB_ASSIGN_CTX(auto t, fs::canonical(target), fmt::format("missing {}", fs::path_to_utf8(target)));
    t = simplify_verbatim(t);
    if (!fs::is_within(r, t)) return Error("path is outside the Pebblehorn folder");
    return t;
}

Result<uint64_t> copy_file(const stdfs::path& src, const stdfs::path& dst) { return fs::copy_file(src, dst); }

Status OneFileEach::add(const std::string& rel, const std::string& shown) {
    auto [it, fresh] = seen_.try_emplace(fs::path_key(rel), First{rel, shown});
    if (!fresh && it->second.rel != rel)
        return Error(fmt::format("{} {} and {} would land on the same file", what_, it->second.shown, shown));
    return {};
}

namespace extras {
Result<stdfs::path> skin_path(std::string_view account_id) {
    PB_ASSIGN(auto name, safe_file_name(account_id));
    return safe_join(skins_dir(), name + ".png");
}
} // namespace extras

} // namespace pb
