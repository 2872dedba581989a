/*
 * Parses the runtime list and one runtime's file manifest with composable json::rd readers, then
 * applies a manifest to an unpacked runtime folder. Each reader checks that its value is an object
 * and fills a struct; the list reader nests map, list and entry readers, and the manifest reader
 * maps each relative path to a RuntimeFile. apply_modes and apply_links act only on the entries
 * they recognise and skip the rest. A link is made only after its target has passed a lexical
 * check and then a second check against the folders that really exist on disk.
 */
#include "java/runtime_manifest.hpp"

#include <cerrno>

#include "core/fs.hpp"
#include "core/json_reader.hpp"
#include "paths/paths.hpp"

namespace pb::java {
namespace {

namespace rd = json::rd;
using rd::Ctx;

// The url is required and the sha1 is optional, so an entry without a hash still parses.
Result<ManifestRef> manifest_ref(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct ManifestRef"));
    ManifestRef m;
    PB_ASSIGN(m.url, rd::req(c, v, "url", rd::str));
    PB_ASSIGN(m.sha1, rd::opt(c, v, "sha1", rd::str));
    return m;
}

// An entry is reduced to its required `manifest` reference.
Result<ManifestRef> runtime_entry(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct RuntimeEntry"));
    return rd::req(c, v, "manifest", manifest_ref);
}

Result<std::vector<ManifestRef>> entries(Ctx& c, const Json& v) { return rd::list(c, v, runtime_entry); }
// Maps each component name to its list of entries; runtime_list_from_json adds the outer map,
// keyed by platform.
Result<std::map<std::string, std::vector<ManifestRef>>> components(Ctx& c, const Json& v) { return rd::map(c, v, entries); }

Result<RawDownload> raw(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct RawDl"));
    RawDownload r;
    PB_ASSIGN(r.url, rd::req(c, v, "url", rd::str));
    PB_ASSIGN(r.sha1, rd::req(c, v, "sha1", rd::str));
    PB_ASSIGN(r.size, rd::req(c, v, "size", rd::u64));
    return r;
}

Result<RawDownload> downloads(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct RuntimeDownloads"));
    return rd::req(c, v, "raw", raw);
}

// Only `type` is required; apply_modes uses `downloads` and `executable` on "file" entries, and
// apply_links uses `target` on "link" entries.
Result<RuntimeFile> runtime_file(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct RuntimeFile"));
    RuntimeFile f;
    PB_ASSIGN(f.type, rd::req(c, v, "type", rd::str));
    PB_ASSIGN(f.executable, rd::opt(c, v, "executable", rd::boolean));
    PB_ASSIGN(f.raw, rd::opt(c, v, "downloads", downloads));
    PB_ASSIGN(f.target, rd::opt(c, v, "target", rd::str));
    return f;
}

Result<RuntimeManifest> manifest(Ctx& c, const Json& v) {
    PB_TRY(rd::object(c, v, "struct RuntimeManifest"));
    RuntimeManifest m;
    PB_ASSIGN(m.files, rd::req(c, v, "files", [](Ctx& cc, const Json& f) { return rd::map(cc, f, runtime_file); }));
    return m;
}

// A target made of leading ".." steps and then plain names, which stays
// inside the folder when followed from the link's own folder.
bool link_target_inside(const std::string& rel_link, const std::string& target) {
    // Empty targets, absolute targets and targets holding a NUL byte are refused before the path
    // is split.
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) return false;
    std::filesystem::path t(target);
    bool names_started = false;
    // "../lib/x" passes; "lib/../x" fails because ".." follows a name; "./x" fails; and a trailing
    // slash fails because it yields an empty last part.
    for (const auto& part : t) {
        if (part == "..") {
            if (names_started) return false;
        } else if (part == "." || part.empty()) {
            return false;
        } else {
            names_started = true;
        }
    }
    // For link "bin/java" and target "../lib/x", this resolves to "lib/x", which stays inside; for
    // link "java" and target "../x", it resolves to "../x", which leaves the folder.
    auto resolved = (std::filesystem::path(rel_link).parent_path() / t).lexically_normal();
    return !resolved.empty() && *resolved.begin() != ".." && resolved.is_relative();
}

// The same check on the folder the link really lands in: an earlier link of
// the manifest may have turned a lexical path into another place.
bool physically_inside(const std::filesystem::path& folder, const std::filesystem::path& link,
                       const std::string& target) {
    // canonical resolves the symlinks that already exist, and a folder that cannot be resolved
    // refuses the link.
    auto root = fs::canonical(folder);
    if (!root) return false;
    auto parent = fs::canonical(link.parent_path());
    if (!parent) return false;
    auto rel_parent = parent->lexically_relative(*root);
    if (rel_parent.empty() || *rel_parent.begin() == "..") return false;
    // The link's real position relative to the real root is checked again with the lexical rule.
    return link_target_inside(fs::path_to_utf8((rel_parent / link.filename()).lexically_normal()), target);
}

} // namespace

// A fresh document context is made here because the value is already parsed JSON rather than text.
Result<RuntimeList> runtime_list_from_json(const Json& v) {
    rd::Doc doc;
    Ctx c(doc);
    return rd::map(c, v, components);
}

Result<RuntimeManifest> parse_runtime_manifest(std::string_view text) { return rd::read_text(text, manifest); }

// A failed join or chmod returns at once, and files handled earlier keep their new mode.
Status apply_modes(const std::filesystem::path& folder, const RuntimeManifest& m) {
    for (const auto& [rel, f] : m.files) {
        if (f.type != "file" || !f.raw || !f.executable.value_or(false)) continue;
        PB_ASSIGN(auto dest, safe_join(folder, rel));
        PB_TRY(fs::set_mode(dest, 0755));
    }
    return {};
}

size_t apply_links(const std::filesystem::path& folder, const RuntimeManifest& m) {
    size_t made = 0;
    for (const auto& [rel, f] : m.files) {
        // Links whose target fails the lexical check are skipped without error.
        if (f.type != "link" || !f.target || !link_target_inside(rel, *f.target)) continue;
        auto link = safe_join(folder, rel);
        if (!link) continue;
        auto kind = fs::kind_of(*link, fs::Follow::No);
        // A link that already points at the wanted target is left in place and is not counted; a
        // link with any other target is removed and made again.
        if (kind == fs::Kind::Link) {
            auto now = fs::read_link(*link);
            if (now && *now == fs::path_from_utf8(*f.target)) continue;
            (void)fs::remove_file(*link);
        } else if (kind != fs::Kind::None) {
            continue; // a real file is never replaced by a link
        }
        (void)fs::create_dirs(link->parent_path());
        if (!physically_inside(folder, *link, *f.target)) continue;
        if (!fs::make_link(fs::path_from_utf8(*f.target), *link)) ++made;
    }
    return made;
}

} // namespace pb::java
