#pragma once
// Every file a merged version needs in the shared meta folder: libraries,
// natives archives, the client jar, the logging configuration and assets.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "mojang/version.hpp"
#include "net/net.hpp"
#include "platform/os_constants.hpp"

namespace pb {
class Progress;
}

namespace pb::mojang {

inline constexpr const char* LIBRARIES_BASE = "https://libraries.minecraft.net/";
inline constexpr const char* ASSETS_BASE = "https://resources.download.minecraft.net";

struct NativeJar {
    stdfs::path jar;
    std::vector<std::string> exclude; // path prefixes not to unpack
};

struct GameFiles {
    std::vector<stdfs::path> classpath; // library jars in merged order, each once; not the client jar
    std::vector<NativeJar> natives;
};

// A download job as the version files declare it: an absent or empty SHA-1
// means no hash check, a size of 0 no size check.
net::DownloadJob file_job(std::string url, const std::filesystem::path& dest, const std::optional<std::string>& sha1,
                          std::optional<uint64_t> size);

// What the libraries of a version ask for on one platform.
struct LibraryPlan {
    GameFiles files;
    std::vector<net::DownloadJob> jobs;
    std::vector<stdfs::path> missing; // no address and not on disk: only an installer makes them
};
Result<LibraryPlan> plan_libraries(const VersionJson& v, const stdfs::path& libraries,
                                   const platform::OsConstants& os = platform::host_os());

// The stored objects of an asset index to fetch, one per object (names
// sharing a hash share it; malformed hashes skipped); with skip_present,
// objects already there with their declared size are left out. Kept as
// hash and size, each made into a download job only when asked.
struct AssetFetches {
    std::string objects_base; // the objects folder and "/"
    std::vector<AssetObject> objects;
    net::DownloadJob job(size_t i) const;
};
AssetFetches asset_fetches(const AssetIndex& index, const stdfs::path& objects_dir, bool skip_present);
// The same as a list of download jobs.
std::vector<net::DownloadJob> asset_jobs(const AssetIndex& index, const stdfs::path& objects_dir, bool skip_present);
// The old layouts: copies of the objects under virtual/<id> or the game
// folder's resources. Under force a copy whose size differs is made again.
Status place_legacy_assets(const AssetIndex& index, const std::string& index_id,
                           const std::optional<stdfs::path>& game_dir, bool force);

Result<GameFiles> download_game_files(const std::optional<stdfs::path>& game_dir, const VersionJson& v,
                                      Progress& progress, bool force);

} // namespace pb::mojang
