// Asset objects and the old asset layouts.
#include <sys/stat.h>

#include <fmt/format.h>

#include "mojang/game_files.hpp"
#include "paths/paths.hpp"

namespace pb::mojang {
namespace {

bool hex_hash(const std::string& h) {
    if (h.size() < 2) return false;
    for (char c : h)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

stdfs::path object_path(const stdfs::path& objects_dir, const std::string& hash) {
    return objects_dir / hash.substr(0, 2) / hash;
}

// Copies one object to its old-layout place unless a copy is there already
// (under force: unless it has the object's size).
Status place_one(const stdfs::path& target, const std::string& name, const AssetObject& obj, bool force) {
    PB_ASSIGN(auto dest, safe_join(target, name));
    struct stat st;
    if (::stat(dest.c_str(), &st) == 0 && (!force || static_cast<uint64_t>(st.st_size) == obj.size)) return {};
    if (obj.hash.size() < 2) return Error(fmt::format("asset {} has no stored object (hash \"{}\")", name, obj.hash));
    std::error_code ec;
    stdfs::create_directories(dest.parent_path(), ec);
    if (ec) return Error::from_system(ec);
    PB_TRY(pb::copy_file(object_path(assets_dir() / "objects", obj.hash), dest));
    return {};
}

} // namespace

std::vector<net::DownloadJob> asset_jobs(const AssetIndex& index, const stdfs::path& objects_dir) {
    std::vector<net::DownloadJob> jobs;
    jobs.reserve(index.objects.size());
    for (const auto& [name, obj] : index.objects) {
        if (!hex_hash(obj.hash)) continue;
        net::DownloadJob j(fmt::format("{}/{}/{}", ASSETS_BASE, obj.hash.substr(0, 2), obj.hash),
                           object_path(objects_dir, obj.hash));
        j.with_sha1(obj.hash);
        if (obj.size > 0) j.size = obj.size;
        jobs.push_back(std::move(j));
    }
    return jobs;
}

Status place_legacy_assets(const AssetIndex& index, const std::string& index_id,
                           const std::optional<stdfs::path>& game_dir, bool force) {
    stdfs::path target;
    if (index.map_to_resources) {
        if (!game_dir) return {};
        target = *game_dir / "resources";
    } else if (index.virtual_) {
        PB_ASSIGN(auto id, safe_file_name(index_id));
        target = assets_dir() / "virtual" / id;
    } else {
        return {};
    }
    for (const auto& [name, obj] : index.objects) PB_TRY(place_one(target, name, obj, force));
    return {};
}

} // namespace pb::mojang
