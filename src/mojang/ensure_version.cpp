// A stored description, or the one the version manifest lists, downloaded.

#include <fmt/format.h>

#include "core/fs.hpp"
#include "mojang/manifest.hpp"
#include "mojang/version.hpp"
#include "net/net.hpp"

namespace pb::mojang {

Result<VersionJson> ensure_version_json(std::string_view id) {
    PB_ASSIGN(auto path, version_json_path(id));
    if (fs::exists(path)) {
        auto stored = load_version_json(id);
        if (stored) return stored; // an unreadable copy is replaced below
    }
    PB_ASSIGN(auto manifest, fetch_manifest());
    const ManifestVersion* entry = nullptr;
    for (const auto& v : manifest.versions) {
        if (v.id == id) {
            entry = &v;
            break;
        }
    }
    if (!entry) return Error(fmt::format("Minecraft version {} not found in manifest", id));
    net::DownloadJob job(entry->url, path);
    job.with_sha1(entry->sha1);
    PB_TRY(net::download(job));
    return load_version_json(id);
}

} // namespace pb::mojang
