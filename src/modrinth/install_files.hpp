#pragma once
// The files of one content install, fetched and placed as a whole (internal).
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "instances/instance.hpp"
#include "net/net.hpp"

namespace pb::modrinth {

// One file of the plan: its download (to its final destination) and its entry.
struct PlannedFile {
    net::DownloadJob file;
    ContentEntry entry;
};

// What an entry takes the place of in a content list: the same kind (and,
// for a data pack, the same world) with the same file name or project.
// Replaces those entries with `entry`.
void replace_in_list(std::vector<ContentEntry>& content, ContentEntry entry);

// All or nothing: downloads every file into a private folder beside the
// instances first; then, under the instance's lock and only while the instance
// still exists, moves the files they replace out of the way (one marked
// read-only too), places them and records their entries in one save. Any
// failure places, removes and records nothing: a replaced file that cannot go
// (held open by another program), or a folder where a file goes or went,
// fails the install with an error naming it. The change is written down
// before the first file moves, so a process cut off part way leaves the
// next start to finish it (see finish_interrupted_install). A content folder
// on another file system (linked or mounted from another disk) gets the
// files through a folder of the install's own inside it.
Status install_files(std::string_view instance_id, const std::vector<PlannedFile>& plan);

} // namespace pb::modrinth
