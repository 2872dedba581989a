#pragma once
// The resource packs the launcher ships, in an instance about to be launched:
// first their files in the game's resourcepacks folder, then their entries in
// options.txt.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "instances/instance.hpp"

namespace pb::launch {

// The option entries the shipped packs' files call for.
struct PackEntries {
    std::vector<std::string> listed;   // a switched-on pack whose file is in place
    std::vector<std::string> unlisted; // a switched-off pack
};

// Makes the game folder's resourcepacks folder; copies each switched-on pack
// found in `shipped_dir` (empty: not resolved, nothing copied) there unless a
// file of the same size is there already ("copying {}" over a failure), and
// removes each switched-off pack's file there (a failure is ignored).
Result<PackEntries> place_shipped_packs(const Instance& instance, const stdfs::path& shipped_dir);

// The options.txt edit that goes with them: the entries listed (appended once)
// and unlisted; with the UI pack on, the old title-screen pack's entry dropped
// (in any letter case) and the title-screen options set. Written only when
// something changed.
Status list_shipped_packs(const Instance& instance, const PackEntries& entries);

} // namespace pb::launch
