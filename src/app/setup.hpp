#pragma once
// The setup step, run once when the host is ready and before any command.
#include <filesystem>

#include "core/events.hpp"
#include "core/error.hpp"

namespace pb::app {

struct SetupHost {
    events::EventSink* events = nullptr;               // stored as the application handle
    std::filesystem::path resource_dir;        // the resource folder: resources/ beside the executable
    // Widens the web view's local-file scope (recursive); null in the runner.
    void (*allow_asset_dir)(const std::filesystem::path&) = nullptr;
};

// How taking the data-root lock went: `held_elsewhere` when the failure is
// another process holding it.
struct RootLock {
    Status status;
    bool held_elsewhere = false;
};

// One process per data root: an exclusive lock on the data folder itself,
// held for the life of the process (never inherited by games it starts).
// Fails with "Pebblehorn is already running (data folder {})" when another
// process holds it (`held_elsewhere`); touches nothing then. A data root that
// check_data_root refuses fails here, before anything is made; a folder that
// cannot be made fails with "the data folder {} cannot be created" over the
// system's reason (a read-only parent or file system), one that cannot be
// opened or locked with "the data folder {} cannot be locked against a second
// Pebblehorn" over it. A file in the folder's place, or a link on its way
// that points to nothing, is a folder that cannot be made (the link named
// with where it points). Creates the data folder when it is missing. Decided
// once per process: later calls answer the same.
const RootLock& lock_data_root();
// lock_data_root()'s status.
Status hold_data_root();

// Takes the data-root lock first (see hold_data_root).
// Fails with "error encountered during setup hook: {system message}" when a
// fixed folder cannot be created; the host then ends with "Failed to setup app: {}".
// What an ended process left unfinished goes before it returns, except what
// its deletes left (whole instances): that goes afterwards, in the
// background (see wait_for_left_deletes).
Status setup(const SetupHost& host);
// Waits until what earlier deletes left, found by the setup step, has gone
// (or could not: it is then named on standard error). The command runner
// ends only then.
void wait_for_left_deletes();

// Once-set slots filled by the setup step (empty when resolution failed).
const std::filesystem::path& packs_dir();
const std::filesystem::path& client_mod_dir();

} // namespace pb::app
