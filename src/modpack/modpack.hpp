#pragma once
// Modrinth modpacks: importing a pack file into a new or an existing instance,
// installing a catalogue pack version, and exporting an instance as a pack.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "instances/instance.hpp"
#include "modpack/archive.hpp"

namespace pb {
class Progress;
}

namespace pb::modpack {

namespace stdfs = std::filesystem;

// https, and the host (lower-cased) is exactly one of the Modrinth CDN and the
// three code-hosting download hosts. An address that does not parse is refused.
bool is_allowed_download(std::string_view address);

// The sha512 values of the entries that have one, in list order.
std::vector<std::string> new_entry_hashes(const std::vector<ContentEntry>& entries);

// Turns a pack file into a new instance (no `existing`) or rebuilds `existing`
// from it. The whole pack is checked before anything is created or deleted; a
// new instance appears only once all its files are there. Sets the stages
// "Reading modpack", "Downloading modpack files" (when there is something to
// fetch) and "Applying configuration overrides" on `progress`. `dress` changes
// a new instance's record before it is first written (instances::publish).
Result<Instance> import_mrpack(const stdfs::path& path, const std::optional<std::string>& existing,
                               const std::optional<PackSource>& pack, Progress& progress,
                               const Limits& limits = Limits(), const std::function<void(Instance&)>& dress = {});

// Ends the rebuild of an existing instance that a process cut off while it
// changed the instance: `staging` is that install's staging folder, left
// abandoned. Cut off before its commit, what it had moved out of the way is
// put back (the old version); after it, the rebuild is finished (the new
// version). A folder without such a record (cut off earlier, when the
// instance was not touched yet) is passed over. Whether the folder may go:
// one whose files could not all be put back or placed stays for a later
// start. For the start-up sweep (sweep_scraps).
bool finish_interrupted_update(const stdfs::path& staging);

// The catalogue install of one pack version (the pack file cached under
// cache/packs), under the caller's progress task.
Result<Instance> install_version(const std::string& version_id, const std::optional<std::string>& existing,
                                 Progress& progress);

// Writes the instance as a pack at `target`.
Status export_mrpack(std::string_view instance_id, const stdfs::path& target, std::string_view version_name,
                     const std::vector<std::string>& include);

// (name inside the pack below "overrides/", file on disk), in pack order.
using OverrideList = std::vector<std::pair<std::string, stdfs::path>>;
// Appends every regular file at `path` (a file, or a folder walked depth first)
// under `name`. Links are followed only while they stay inside `root`; a folder
// reached twice is not walked again. Never fails.
void collect_override_files(const stdfs::path& root, const stdfs::path& path, const std::string& name,
                            OverrideList& list);

} // namespace pb::modpack
