#pragma once
// Deletion through the trash: an instance folder is renamed into .trash (quick,
// same volume) and its tree removed afterwards on a worker of its own.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace pb {

// Moves the instance folder into .trash as "{id}-{unix ms}" and purges it in
// the background; falls back to removing it in place when the move fails.
// Sends pb:instances-changed on success.
Status trash_instance(std::string_view id);

// Tests: runs `purge` in place of purge_dir on the folder a trash_instance
// moved aside (nullptr: purge_dir again), so a test can look at the entry
// before it goes.
void set_trash_purge(void (*purge)(const std::filesystem::path&));

// Removes a folder tree on a worker of its own; a failure is a line on
// standard error. Purges still under way are waited for by wait_for_purges.
void purge_later(const std::filesystem::path& folder);
void wait_for_purges();

// Removes a folder tree, ignoring every error. Never follows a symbolic link:
// a link is removed, never what it points at.
void purge_dir(const std::filesystem::path& folder);

} // namespace pb
