#pragma once
// The instance-folder watcher: one thread that watches the instances folder
// (platform::TreeWatch) and reports each instance whose folder, content folders or world
// list changed. Bursts are grouped: an id is reported once the folder has been
// quiet for 300 ms, and about every 2 s while changes go on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace pb::instances {

// The instance that a change at `relative` (a path inside the instances
// folder) concerns, or none: entries directly in the folder, files and folders
// in .minecraft/{mods,resourcepacks,shaderpacks} (one level deeper too) and
// worlds in .minecraft/saves. Names beginning with "." at the top are ignored.
std::optional<std::string> changed_instance(const std::filesystem::path& relative);

struct WatchTiming {
    std::chrono::milliseconds quiet{300};    // report after this long without changes
    std::chrono::milliseconds ceiling{2000}; // report at least this often while changes go on
};

class FolderWatcher {
public:
    using Sink = std::function<void(const std::string& id)>;
    // Watches `folder` on a thread of its own, calling `sink` there for each
    // reported id. Fails when the folder cannot be watched.
    static Result<std::unique_ptr<FolderWatcher>> start(std::filesystem::path folder, Sink sink, WatchTiming t = {});
    ~FolderWatcher(); // stops the thread and waits for it
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    struct Impl;

private:
    explicit FolderWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The process-wide watcher the setup step starts: watches `folder` and sends
// pb:instances-changed. Starting it again (a setup over another data root)
// stops the one before. Fails, watching nothing, when the folder cannot be
// watched.
Status watch_instances_folder(const std::filesystem::path& folder);

} // namespace pb::instances
