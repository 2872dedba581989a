// Installing Mojang's build of a Java runtime component.

#include <fmt/format.h>

#include "core/fs.hpp"
#include "java/runtime.hpp"
#include "java/runtime_manifest.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace pb::java {
namespace {

Result<ManifestRef> runtime_entry(const std::string& name, const platform::OsConstants& os) {
    PB_ASSIGN(auto list, net::get_json_as<RuntimeList>(RUNTIME_LIST_URL, runtime_list_from_json));
    // The list is keyed by platform, then by component. The first entry of the component is used,
    // and a missing platform, a missing component or an empty entry list all end in the error
    // below.
    auto platform = list.find(std::string(os.runtime_platform));
    if (platform != list.end()) {
        auto comp = platform->second.find(name);
        if (comp != platform->second.end() && !comp->second.empty()) return comp->second.front();
    }
    return Error(fmt::format(
        "Mojang has no {} runtime for this platform. Set a Java path manually in instance settings.", name));
}

Result<RuntimeManifest> fetch_manifest(const std::string& name, const ManifestRef& ref) {
    auto path = cache_dir() / fmt::format("runtime-{}.json", name);
    net::DownloadJob job(ref.url, path);
    // The downloaded manifest is checked against the SHA-1 from the list entry.
    job.with_sha1(ref.sha1);
    PB_TRY(net::download(job));
    PB_ASSIGN_CTX(auto text, fs::read_file(path), "reading " + fs::path_to_utf8(path));
    return parse_runtime_manifest(text).context("parsing " + fs::path_to_utf8(path));
}

// Every path is checked before anything is fetched; folders are made now.
Result<std::vector<net::DownloadJob>> plan_files(const stdfs::path& folder, const RuntimeManifest& m) {
    std::vector<net::DownloadJob> jobs;
    for (const auto& [rel, f] : m.files) {
        // An error from safe_join for any entry ends the plan before any file is downloaded.
        PB_ASSIGN(auto dest, safe_join(folder, rel));
        if (f.type == "file" && f.raw) {
            net::DownloadJob j(f.raw->url, dest);
            j.with_sha1(f.raw->sha1);
            // A size of 0 leaves the job's size unset.
            if (f.raw->size > 0) j.size = f.raw->size;
            jobs.push_back(std::move(j));
        } else if (f.type == "directory") {
            PB_TRY(fs::create_dirs(dest));
        }
    }
    return jobs;
}

Status install(const std::string& name, const stdfs::path& folder, Progress& reporter, bool force) {
    reporter.set_stage(fmt::format("Fetching Java runtime ({})", name), 0);
    PB_ASSIGN(auto ref, runtime_entry(name, platform::host_os()));
    PB_ASSIGN(auto manifest, fetch_manifest(name, ref));
    PB_ASSIGN(auto jobs, plan_files(folder, manifest));
    PB_TRY(net::download_all(reporter, "Downloading Java runtime", std::move(jobs), force));
    // Modes are set only after download_all has written every file, and apply_links runs last
    // without a checked status.
    PB_TRY(apply_modes(folder, manifest));
    apply_links(folder, manifest);
    return {};
}

} // namespace

bool runtime_installed(std::string_view component) {
    // A component name that safe_file_name rejects counts as not installed.
    auto name = safe_file_name(component);
    if (!name) return false;
    auto folder = runtimes_dir() / *name;
    return fs::exists(folder / COMPLETE_MARKER) && fs::exists(java_exe_in(folder));
}

Result<stdfs::path> ensure_runtime(std::string_view component, Progress& reporter, bool force) {
    PB_ASSIGN(auto name, safe_file_name(component));
    // One install of a component at a time in this process: a second one
    // would fetch the files again and replace bin/java with a copy whose
    // mode is not set yet while the first one already starts it.
    auto one_at_a_time = fs::lock_key("runtime:" + name);
    auto folder = runtimes_dir() / name;
    auto marker = folder / COMPLETE_MARKER;
    auto java = java_exe_in(folder);
    // force skips this shortcut even when the marker and the executable exist, and is passed on to
    // download_all.
    if (fs::exists(marker) && fs::exists(java) && !force) return java;
    PB_TRY(install(name, folder, reporter, force));
    if (!fs::exists(java)) return Error(fmt::format("Java runtime installed but {} is missing", fs::path_to_utf8(java)));
    // The marker is written only after java exists, so an install that stops part way leaves no
    // marker and the next call installs again.
    PB_TRY(fs::write_atomic(marker, "ok", ".tmp", false));
    return java;
}

} // namespace pb::java
