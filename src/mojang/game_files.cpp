// Fetching and checking every file of a merged version.

#include <fmt/format.h>

#include "core/fs.hpp"
#include "mojang/game_files.hpp"
#include "paths/paths.hpp"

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
    std::error_code ec;
    stdfs::create_directories(to.parent_path(), ec);
    if (ec) return Error::from_system(ec);
    PB_TRY_CTX(fs::copy_file(from, to), "copying client jar to " + to.string());
    return {};
}

Result<net::DownloadJob> asset_index_job(const AssetIndexRef& ref) {
    PB_ASSIGN(auto id, safe_file_name(ref.id));
    return file_job(ref.url, assets_dir() / "indexes" / (id + ".json"), ref.sha1, ref.size);
}

// Read once: the size and hash are checked on the bytes that are then parsed.
Result<AssetIndex> ensure_asset_index(const AssetIndexRef& ref) {
    PB_ASSIGN(auto j, asset_index_job(ref));
    stdfs::path dest = j.dest;
    std::optional<std::string> text;
    if (net::file_ok(j, false)) {
        auto read = fs::read_file(dest);
        if (read && net::bytes_ok(j, *read)) text = std::move(*read);
    }
    if (!text) {
        PB_TRY(net::download(j));
        PB_ASSIGN_CTX(text, fs::read_file(dest), "reading " + dest.string());
    }
    return parse_asset_index(*text).context("parsing " + dest.string());
}

Status assets(const std::optional<stdfs::path>& game_dir, const AssetIndexRef& ref, Progress& progress, bool force) {
    PB_ASSIGN(auto index, ensure_asset_index(ref));
    // Only the old layouts need the names after the downloads: the index of
    // a current version is let go before they start.
    const bool keep_names = index.virtual_ || index.map_to_resources;
    // Each object is looked at once: hashed under force, else its size checked
    // here and the missing ones fetched without a second look.
    if (force) {
        auto jobs = asset_jobs(index, assets_dir() / "objects", false);
        if (!keep_names) index = AssetIndex{};
        PB_TRY(net::download_all(progress, "Downloading assets", std::move(jobs), true));
    } else {
        auto fetches = asset_fetches(index, assets_dir() / "objects", true);
        if (!keep_names) index = AssetIndex{};
        PB_TRY(net::download_missing(progress, "Downloading assets", fetches.objects.size(),
                                     [&fetches](size_t i) { return fetches.job(i); }));
    }
    return place_legacy_assets(index, ref.id, game_dir, force);
}

} // namespace

Result<GameFiles> download_game_files(const std::optional<stdfs::path>& game_dir, const VersionJson& v,
                                      Progress& progress, bool force) {
    net::ConnectionPool connections; // libraries and assets over the same connections
    PB_ASSIGN(auto plan, plan_libraries(v, libraries_dir()));
    PB_ASSIGN(auto jobs, version_jobs(v, plan));
    // The asset index comes with the libraries rather than one reply later;
    // its hash is checked before it is read, as always.
    if (v.asset_index) {
        PB_ASSIGN(auto index, asset_index_job(*v.asset_index));
        jobs.push_back(std::move(index));
    }
    PB_TRY(net::download_all(progress, "Downloading game files", std::move(jobs), force));
    PB_TRY(copy_client_jar(v, force));
    if (v.asset_index) PB_TRY(assets(game_dir, *v.asset_index, progress, force));
    if (!plan.missing.empty()) {
        return Error(fmt::format("{} loader file(s) are missing (for example {}). Use Repair to reinstall the mod loader.",
                                 plan.missing.size(), plan.missing.front().string()));
    }
    return std::move(plan.files);
}

} // namespace pb::mojang
