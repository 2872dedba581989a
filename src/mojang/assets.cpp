// Asset objects and the old asset layouts.
#include <algorithm>
#include <future>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/runtime.hpp"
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
    auto there = fs::probe(dest, fs::Follow::Yes);
    if (there && (!force || there->size == obj.size)) return {};
    if (obj.hash.size() < 2) return Error(fmt::format("asset {} has no stored object (hash \"{}\")", name, obj.hash));
    PB_TRY(fs::create_dirs(dest.parent_path()));
    PB_TRY(fs::copy_file(object_path(assets_dir() / "objects", obj.hash), dest));
    return {};
}

// Objects already there as regular files of their declared size (an object
// of size 0 is left for its hash to decide): the test net::file_ok makes
// without verification, on plain paths, in as many parts as there are cores
// (at least 512 objects each), the calling thread taking one.
std::vector<char> present_objects(const std::string& base, const std::vector<const AssetObject*>& objs) {
    std::vector<char> ok(objs.size(), 0);
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    size_t tasks = std::min(cores, (objs.size() + 511) / 512);
    auto part = [&](size_t t) {
        std::string path = base + "xx/" + std::string(40, '0');
        size_t end = objs.size() * (t + 1) / tasks;
        for (size_t i = objs.size() * t / tasks; i < end; ++i) {
            const auto& o = *objs[i];
            if (o.size == 0) continue;
            path.resize(base.size());
            path.append(o.hash, 0, 2).append("/").append(o.hash);
            auto info = fs::probe(fs::path_from_utf8(path), fs::Follow::Yes);
            ok[i] = info && info->kind == fs::Kind::File && info->size == o.size;
        }
    };
    std::vector<std::future<void>> parts;
    for (size_t t = 1; t < tasks; ++t) parts.push_back(rt::spawn_blocking([&part, t] { part(t); }));
    if (tasks > 0) part(0);
    for (auto& p : parts) p.get();
    return ok;
}

} // namespace

AssetFetches asset_fetches(const AssetIndex& index, const stdfs::path& objects_dir, bool skip_present) {
    std::vector<const AssetObject*> objs; // each stored object once, however many names share it
    objs.reserve(index.objects.size());
    {
        std::unordered_set<std::string_view> hashes;
        hashes.reserve(index.objects.size());
        for (const auto& [name, obj] : index.objects)
            if (hex_hash(obj.hash) && hashes.insert(obj.hash).second) objs.push_back(&obj);
    }
    AssetFetches out;
    out.objects_base = fs::path_to_utf8(objects_dir) + "/";
    auto present = skip_present ? present_objects(out.objects_base, objs) : std::vector<char>(objs.size(), 0);
    out.objects.reserve(objs.size() - static_cast<size_t>(std::count(present.begin(), present.end(), 1)));
    for (size_t i = 0; i < objs.size(); ++i) {
        if (present[i]) continue;
        out.objects.push_back(*objs[i]);
        // No size to compare: present when its hash matches.
        if (skip_present && objs[i]->size == 0 && net::file_ok(out.job(out.objects.size() - 1), false))
            out.objects.pop_back();
    }
    return out;
}

net::DownloadJob AssetFetches::job(size_t i) const {
    const auto& o = objects[i];
    std::string rel;
    rel.reserve(o.hash.size() + 3);
    rel.append(o.hash, 0, 2).append("/").append(o.hash);
    std::string url;
    url.reserve(std::string_view(ASSETS_BASE).size() + 1 + rel.size());
    url.append(ASSETS_BASE).append("/").append(rel);
    net::DownloadJob j(std::move(url), objects_base + rel);
    j.with_sha1(o.hash);
    if (o.size > 0) j.size = o.size;
    return j;
}

std::vector<net::DownloadJob> asset_jobs(const AssetIndex& index, const stdfs::path& objects_dir, bool skip_present) {
    auto fetches = asset_fetches(index, objects_dir, skip_present);
    std::vector<net::DownloadJob> jobs;
    jobs.reserve(fetches.objects.size());
    for (size_t i = 0; i < fetches.objects.size(); ++i) jobs.push_back(fetches.job(i));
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
        target = assets_dir() / "virtual" / fs::path_from_utf8(id);
    } else {
        return {};
    }
    for (const auto& [name, obj] : index.objects) PB_TRY(place_one(target, name, obj, force));
    return {};
}

} // namespace pb::mojang
