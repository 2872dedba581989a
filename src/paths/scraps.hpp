#pragma once
// What an interrupted process leaves under the data root, recognised by the
// names this program gives its temporary files and folders, and the sweep that
// removes them at start-up.
#include <array>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace pb {

// A download's partial file ("<name>.part"), a stored file's temporary
// sibling ("<stem>.<pid>-<n>.json.tmp", ".txt.tmp" or ".tmp") or a pack
// download not yet in the cache ("<name>.<pid>-<n>.download").
bool is_scrap_file_name(std::string_view name);
// A private staging folder beside the instances (".duplicate-XXXXXX" of a
// copy, ".install-XXXXXX" of a content install).
bool is_staging_dir_name(std::string_view name);

// The folders a new instance's game folder (".minecraft") gets, in the order
// they are made.
inline constexpr std::array<std::string_view, 6> GAME_SUBFOLDERS = {"mods",        "resourcepacks", "shaderpacks",
                                                                    "saves",       "screenshots",   "config"};

// Removes, inside root only and never through a symbolic link: scrap files
// (regular files only) anywhere below it except in `.trash`, staging folders
// and, directly in `instances`, the folders of instances that were never
// written: empty ones (claimed) and ones holding nothing but what creation
// makes before the record lands (".minecraft" with its empty subfolders, and
// the record's temporary file), as a process cut off by an older version left
// them. Run once at start-up, before any command; with one process
// per data root nothing of them is in use then. Errors are ignored.
void sweep_scraps(const std::filesystem::path& root);

// A private ".install-XXXXXX" folder beside the instances (a dot name, which no
// instance id has) where an install gathers its files before they are placed;
// removed with whatever is left in it when the answer goes.
Result<fs::Staging> install_staging();

} // namespace pb
