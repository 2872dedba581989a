// Which library files a version needs, where they come from and where they go.
#include <set>

#include "core/fs.hpp"
#include "mojang/game_files.hpp"
#include "mojang/rules.hpp"
#include "paths/paths.hpp"

namespace pb::mojang {
namespace {

// State shared across all libraries of one version. `plan` collects jobs, files and missing paths.
// `on_classpath` ensures each destination enters the classpath once, at its first position. Jobs
// are not deduplicated, so a path reached twice is fetched by two jobs.
struct Planner {
    const stdfs::path& libraries;
    const platform::OsConstants& os;
    LibraryPlan plan;
    std::set<stdfs::path> on_classpath;

    // Adds the natives jar for this platform, if the library declares one. The classifier comes
    // from the OS-name entry with every "${arch}" replaced by arch_bits, e.g.
    // "natives-windows-${arch}" with "64" gives "natives-windows-64". A missing entry or
    // classifier artifact adds nothing and is not an error.
    Status natives(const Library& lib) {
        if (!lib.natives) return {};
        auto it = lib.natives->find(std::string(os.os_name));
        if (it == lib.natives->end()) return {};
        std::string classifier = it->second;
        for (size_t k; (k = classifier.find("${arch}")) != std::string::npos;)
            classifier.replace(k, 7, os.arch_bits);
        if (!lib.downloads || !lib.downloads->classifiers) return {};
        auto art = lib.downloads->classifiers->find(classifier);
        if (art == lib.downloads->classifiers->end()) return {};
        PB_ASSIGN(auto coord_path, maven_path(lib.name + ":" + classifier));
        // The artifact's own path wins; otherwise the Maven path of "name:classifier" under the
        // libraries folder.
        PB_ASSIGN(auto dest, safe_join(libraries, art->second.path.value_or(coord_path)));
        plan.jobs.push_back(file_job(art->second.url, dest, art->second.sha1, art->second.size));
        plan.files.natives.push_back({dest, lib.extract ? lib.extract->exclude : std::vector<std::string>{}});
        return {};
    }

    // Adds the library's main jar. A natives-only library (natives but no artifact) stops here.
    // Without an artifact, the URL is the library's `url`, or LIBRARIES_BASE, joined to the Maven
    // path. The jar goes on the classpath whether or not it can be downloaded.
    Status main_artifact(const Library& lib) {
        const Artifact* art = lib.downloads && lib.downloads->artifact ? &*lib.downloads->artifact : nullptr;
        if (!art && lib.natives) return {};
        std::string rel, url;
        if (art) {
            if (art->path) {
                rel = *art->path;
            } else {
                PB_ASSIGN(rel, maven_path(lib.name));
            }
            url = art->url;
        } else {
            PB_ASSIGN(rel, maven_path(lib.name));
            std::string base = lib.url.value_or(LIBRARIES_BASE);
            if (base.empty() || base.back() != '/') base += '/';
            url = base + rel;
        }
        PB_ASSIGN(auto dest, safe_join(libraries, rel));
        // Only an artifact with an empty URL reaches the else branch, because a built URL always
        // ends in rel after a '/'. Such a file is recorded missing only if it is not already on
        // disk.
        if (!url.empty()) {
            plan.jobs.push_back(art ? file_job(url, dest, art->sha1, art->size) : file_job(url, dest, lib.sha1, lib.size));
        } else {
            if (!fs::exists(dest)) plan.missing.push_back(dest);
        }
        if (on_classpath.insert(dest).second) plan.files.classpath.push_back(dest);
        return {};
    }

    // Rules are checked with no features set, so a rule that requires a feature never applies
    // here. Natives are added before the main jar, which keeps their jobs ahead of it.
    Status add(const Library& lib) {
        if (lib.rules && !rules_allow(*lib.rules, {}, os)) return {};
        PB_TRY(natives(lib));
        return main_artifact(lib);
    }
};

} // namespace

// A size of 0 is treated like an absent one, so no size check is made.
net::DownloadJob file_job(std::string url, const stdfs::path& dest, const std::optional<std::string>& sha1,
                          std::optional<uint64_t> size) {
    net::DownloadJob j(std::move(url), dest);
    j.with_sha1(sha1);
    if (size && *size > 0) j.size = size;
    return j;
}

// Libraries are planned in the version's order; the first error abandons the whole plan.
Result<LibraryPlan> plan_libraries(const VersionJson& v, const stdfs::path& libraries, const platform::OsConstants& os) {
    Planner p{libraries, os, {}, {}};
    for (const auto& lib : v.libraries) PB_TRY(p.add(lib));
    return std::move(p.plan);
}

} // namespace pb::mojang
