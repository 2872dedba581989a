#pragma once
// The private folders this program works in under the data root, each marked
// as its own while it works (fs::OwnerMark), and the start-up sweep that
// removes what a process that is gone left of them.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace pb {

// A private ".install-XXXXXX" folder beside the instances (a dot name, which no
// instance id has) where an install gathers its files before they are placed;
// removed with whatever is left in it when the answer goes.
Result<fs::Staging> install_staging();
// The name of the folder an install makes, marked as its own, inside a
// content folder that lies on another file system than the instances folder
// (a mods folder linked or mounted from another disk), where the files it
// places and replaces wait, as a rename reaches them there:
// ".pebblehorn-install-<pid>-XXXXXX" for the install whose staging folder is
// named `install` (".install-<pid>-XXXXXX"). Never listed as content.
std::string side_staging_name(std::string_view install);
bool is_side_staging_name(std::string_view name);
// The same for a copy of an instance (".duplicate-XXXXXX").
Result<fs::Staging> duplicate_staging();
// The same for the folder that claims an instance id (".claim-XXXXXX"),
// renamed to the id once made and marked (see instances::claim_id).
Result<fs::Staging> claim_staging();
// The name ".delete-<pid>-XXXXXX" a deleted instance folder is removed under,
// beside the instances (see trash_instance).
std::string deleting_staging_name();
// A private ".download-XXXXXX" folder in the pack cache, where one pack file is
// fetched before it becomes the cache's file.
Result<fs::Staging> pack_download_staging();

// Removes, inside `root` only, never through a link and never inside a game
// folder, what a process of this program that is gone left unfinished:
// - the staging folders above whose mark no live process holds (`finish`,
//   when given, first sees each of them, to complete work that was decided
//   before its process ended, and answers whether the folder may go: work
//   that can be neither completed nor undone keeps it), unless the process their name names still
//   runs and their mark is younger than a day: a process lets go of its mark
//   while it renames or removes its folder, and that process may be a
//   launcher of another data folder that shares the instances folder;
// - staging folders named by a process that no longer runs
//   ("<prefix><pid>-XXXXXX") and left empty, or holding only a mark file it
//   had not written yet: cut off right after they were made, or at the end
//   of their removal;
// - instance folders claimed for an id and never filled: holding only such
//   an abandoned mark;
// - the mark alone from an instance folder that was placed (it holds its
//   instance.json) just before its process ended;
// - the temporary siblings a save leaves beside the stored files at the
//   root ("settings.<pid>-<n>.json.tmp" and the like).
// What deletes left (whole instances, which take long) is not among them:
// see find_left_deletes.
// A link in place of `instances` is taken as the instances folder (the
// player may have moved it); no link inside it is ever followed. Folders
// without a mark are never removed otherwise: nothing tells them from the
// player's. A marked folder that cannot be removed whole keeps its mark and
// is named on standard error with what stayed; other errors are ignored.
void sweep_scraps(const std::filesystem::path& root,
                  const std::function<bool(const std::filesystem::path&)>& finish = {});

// The folders that deletes of processes that are gone left beside the
// instances under `root` (".delete-<pid>-XXXXXX", see trash_instance),
// chosen as sweep_scraps chooses the staging folders it removes (one left
// empty is removed here). Asked for before this process deletes anything,
// it never answers a folder of its own.
std::vector<std::filesystem::path> find_left_deletes(const std::filesystem::path& root);
// Removes one folder find_left_deletes answered, as sweep_scraps removes what
// it chose, if it still is what an ended process left: never through a link,
// never entering a mount, mark last; what cannot go keeps the mark and is
// named on standard error, and a later start tries again.
void remove_left_delete(const std::filesystem::path& dir);

// Removes the temporary siblings that saves of a process that has ended left
// ("instance.<pid>-<n>.json.tmp" and the like), inside `root` only: beside
// each instance's instance.json (never inside its game folder, nor any file
// of another name), and in meta/ and its version folders, which hold only
// this program's files. A link in place of `instances` is followed, as in
// sweep_scraps; no other link is. Errors are ignored.
void sweep_save_temps(const std::filesystem::path& root);

} // namespace pb
