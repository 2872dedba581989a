// One catalogue modpack version: its pack file into the cache, then the import.

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "modpack/modpack.hpp"
#include "modrinth/api.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"
#include "progress/progress.hpp"

namespace pb::modpack {

namespace {

// The primary file of the version's list, else its first.
Result<const Value*> pack_file(const Value& version) {
    auto files = version.find("files");
    if (files == version.end() || !files->is_array() || files->empty()) return Error("modpack has no files");
    for (const auto& f : *files)
        if (f.is_object() && f.contains("primary") && f["primary"] == true) return &f;
    return &files->front();
}

std::optional<std::string> file_sha512(const Value& file) {
    if (!file.is_object()) return std::nullopt;
    auto h = file.find("hashes");
    if (h == file.end()) return std::nullopt;
    return modrinth::text_member(*h, "sha512");
}

} // namespace

Result<Instance> install_version(const std::string& version_id, const std::optional<std::string>& existing,
                                 Progress& progress) {
    PB_TRY(modrinth::check_id(version_id));
    PB_ASSIGN(Value version, net::get_json_value(modrinth::api_url("/version/" + version_id)));
    auto project_id = modrinth::text_member(version, "project_id");
    if (!project_id) return Error("bad version");
    PB_ASSIGN(Value project, modrinth::get_project(*project_id));
    if (modrinth::text_member(project, "project_type") != std::optional<std::string>("modpack"))
        return Error("That project is not a modpack");
    PB_ASSIGN(const Value* file, pack_file(version));
    auto url = file->is_object() ? modrinth::text_member(*file, "url") : std::nullopt;
    if (!url) return Error("no url");
    if (!url->starts_with(modrinth::CDN_PREFIX)) return Error("unexpected modpack host");
    PB_ASSIGN(std::string safe_id, safe_file_name(version_id));
    stdfs::path cache_file = cache_dir() / "packs" / fs::path_from_utf8(safe_id + ".mrpack");

    auto title = modrinth::text_member(project, "title");
    progress.set_stage(fmt::format("Downloading {}", title.value_or("modpack")), 0);
    // Every install downloads into a private folder of its own, so two
    // installs of one version at once never read or replace each other's
    // bytes; the finished file then becomes the cache file "{id}.mrpack". The
    // folder goes when the install ends, and one left by a process that was
    // cut off goes at the next start.
    PB_ASSIGN(auto staging, pack_download_staging());
    stdfs::path download = staging.dir() / cache_file.filename();
    net::DownloadJob job(*url, download);
    job.with_sha512(file_sha512(*file));
    PB_TRY(net::download(job));

    PackSource source{*project_id, version_id, title.value_or("Modpack"),
                      modrinth::text_member(version, "version_number"), modrinth::text_member(project, "icon_url")};
    // A new instance carries the project's title and icon from its first save.
    auto dress = [&](Instance& inst) {
        inst.icon = modrinth::text_member(project, "icon_url");
        if (title) inst.name = *title;
    };
    auto imported = import_mrpack(download, existing, source, progress, Limits(), dress);
    (void)fs::rename(download, cache_file); // the cache keeps the last pack of this version
    return imported;
}

} // namespace pb::modpack
