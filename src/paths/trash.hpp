#pragma once
// Deleting an instance: its folder leaves the list in one rename inside the
// instances folder itself (so on the instances folder's own disk, wherever the
// player moved it), then its tree is removed there before the answer goes.
// Earlier versions moved deleted folders into .trash; what they left there is
// purged at start.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace pb {

// Deletes the instance folder: marks it as this process's (fs::OwnerMark),
// renames it to a marked staging name ".delete-<pid>-XXXXXX" beside the
// instances (a dot name, never listed), holds the mark there again and
// removes the folder there, mark last. A process cut off at any moment leaves
// the instance whole and listed (the next start takes the mark back out), or
// gone from the list with what is left of it marked, which the next start
// removes. When the folder cannot be renamed nothing is removed and the error
// is answered ("deleting {folder}: ...", saying that a file in it, or the
// folder itself, is in use by another program when that is why Windows
// refuses); when its files cannot all go, the answer is an error that says
// "The instance was deleted; what is left of it goes at the next start"
// before what stayed and why, and what is left stays marked for the next
// start. A link in place of the folder is removed itself, never what it
// points at. Sends pb:instances-changed once the instance has left the list.
Status trash_instance(std::string_view id);

// Removes a folder tree on a worker of its own; a failure is a line on
// standard error. Purges still under way are waited for by wait_for_purges.
void purge_later(const std::filesystem::path& folder);
void wait_for_purges();

// Removes a folder tree, ignoring every error. Never follows a symbolic link:
// a link is removed, never what it points at.
void purge_dir(const std::filesystem::path& folder);

} // namespace pb
