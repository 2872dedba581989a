// Fetching and checking every file of a merged version.

#include <fmt/format.h>

#include "core/fs.hpp"
#include "mojang/game_files.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace pb::mojang {
namespace {

std::optional<uint64_t> size_of(const stdfs::path& p) {
    auto info = fs::probe(p, fs::Follow::Yes);
    if (!info) return std::nullopt;
    return info->size;
}

Result<std::vector<net::DownloadJob>> version_jobs(const VersionJson& v, LibraryPlan& plan) {
    auto jobs = std::move(plan.jobs);
    if (v.downloads) {
        if (auto c = v.downloads->find("client"); c != v.downloads->end()) {
            PB_ASSIGN(auto dest, client_jar_path(v));
            jobs.push_back(file_job(c->second.url, dest, c->second.sha1, c->second.size));
        }
    }
    if (v.logging && v.logging->client) {
        const auto& f = v.logging->client->file;
        PB_ASSIGN(auto dest, safe_join(assets_dir() / "log_configs", f.id));
        jobs.push_back(file_job(f.url, dest, f.sha1, f.size));
    }
    return jobs;
}

// A version that names another version's jar gets its own copy of it.
Status copy_client_jar(const VersionJson& v, bool force) {
    PB_ASSIGN(auto from, client_jar_path(v));
    PB_ASSIGN(auto to, version_jar_path(v));
    if (from == to) return {};
    auto have = size_of(from);
    if (!have) return {};
    auto copy = size_of(to);
    if (copy && *copy == *have && !force) return {};
    PB_TRY(fs::create_dirs(to.parent_path()));
    PB_TRY_CTX(fs::copy_file(from, to), "copying client jar to " + fs::path_to_utf8(to));
    return {};
}

Result<net::DownloadJob> asset_index_job(const AssetIndexRef& ref) {
    PB_ASSIGN(auto id, safe_file_name(ref.id));
    return file_job(ref.url, assets_dir() / "indexes" / fs::path_from_utf8(id + ".json"), ref.sha1, ref.size);
}

// Read once: the size and hash are checked on the bytes that are then parsed.
Result<AssetIndex> ensure_asset_index(const AssetIndexRef& ref) {
    PB_ASSIGN(auto j, asset_index_job(ref));
    stdfs::path dest = j.dest_path();
    std::optional<std::string> text;
    if (net::file_ok(j, false)) {
        auto read = fs::read_file(dest);
        if (read && net::bytes_ok(j, *read)) text = std::move(*read);
    }
    if (!text) {
        PB_TRY(net::download(j));
        PB_ASSIGN_CTX(text, fs::read_file(dest), "reading " + fs::path_to_utf8(dest));
    }
    return parse_asset_index(*text).context("parsing " + fs::path_to_utf8(dest));
}

// The objects of an index that are not there yet; the index itself is kept
// only for the old layouts, which need the names after the downloads.
struct Objects {
    AssetIndex index;
    AssetFetches fetches;
};

Result<Objects> missing_objects(const AssetIndexRef& ref) {
    PB_ASSIGN(auto index, ensure_asset_index(ref));
    Objects o;
    o.fetches = asset_fetches(index, assets_dir() / "objects", true);
    if (index.virtual_ || index.map_to_resources) o.index = std::move(index);
    return o;
}

Status assets(const std::optional<stdfs::path>& game_dir, const AssetIndexRef& ref, Progress& progress, bool force) {
    // Each object is looked at once: hashed under force, else its size checked
    // here and the missing ones fetched without a second look.
    if (force) {
        PB_ASSIGN(auto index, ensure_asset_index(ref));
        auto jobs = asset_jobs(index, assets_dir() / "objects", false);
        if (!index.virtual_ && !index.map_to_resources) index = AssetIndex{};
        PB_TRY(net::download_all(progress, "Downloading assets", std::move(jobs), true));
        return place_legacy_assets(index, ref.id, game_dir, force);
    }
    PB_ASSIGN(auto o, missing_objects(ref));
    PB_TRY(net::download_missing(progress, "Downloading assets", o.fetches.objects.size(),
                                 [&o](size_t i) { return o.fetches.job(i); }));
    return place_legacy_assets(o.index, ref.id, game_dir, force);
}

// The game files' batch. An asset index it fetches (first, so it is in
// early) is read as soon as it has arrived, and its missing objects join the
// batch while the libraries and the client jar are still arriving; `joined`
// then holds them. Under force every file is hashed first: no follow-up.
Status game_files_batch(std::vector<net::DownloadJob> jobs, const VersionJson& v, Progress& progress, bool force,
                        std::optional<Objects>& joined) {
    if (force || !v.asset_index) return net::download_all(progress, "Downloading game files", std::move(jobs), force);
    PB_ASSIGN(auto index_job, asset_index_job(*v.asset_index));
    net::FollowUp follow{index_job.dest, [&](size_t unfinished) -> net::FollowUp::Jobs {
                             PB_ASSIGN(auto o, missing_objects(*v.asset_index));
                             const auto& fetches = joined.emplace(std::move(o)).fetches;
                             // The files still arriving count in the new stage.
                             progress.set_stage("Downloading assets", fetches.objects.size() + unfinished);
                             std::function<net::DownloadJob(size_t)> make = [&fetches](size_t i) { return fetches.job(i); };
                             return std::pair{fetches.objects.size(), std::move(make)};
                         }};
    jobs.insert(jobs.begin(), std::move(index_job));
    return net::download_all_then(progress, "Downloading game files", std::move(jobs), std::move(follow));
}

} // namespace

Result<GameFiles> download_game_files(const std::optional<stdfs::path>& game_dir, const VersionJson& v,
                                      Progress& progress, bool force) {
    net::ConnectionPool connections; // libraries and assets over the same connections
    PB_ASSIGN(auto plan, plan_libraries(v, libraries_dir()));
    PB_ASSIGN(auto jobs, version_jobs(v, plan));
    std::optional<Objects> joined;
    PB_TRY(game_files_batch(std::move(jobs), v, progress, force, joined));
    PB_TRY(copy_client_jar(v, force));
    // The index's hash is checked before it is read, at every run.
    if (joined) PB_TRY(place_legacy_assets(joined->index, v.asset_index->id, game_dir, force));
    else if (v.asset_index) PB_TRY(assets(game_dir, *v.asset_index, progress, force));
    if (!plan.missing.empty()) {
        return Error(fmt::format("{} loader file(s) are missing (for example {}). Use Repair to reinstall the mod loader.",
                                 plan.missing.size(), fs::path_to_utf8(plan.missing.front())));
    }
    return std::move(plan.files);
}

} // namespace pb::mojang
