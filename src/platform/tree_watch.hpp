#pragma once
// Watching a folder and the folders under it for changes. Linux: inotify, one
// watch per folder the caller asks for (a folder removed or made again is
// followed, also the watched folder itself); Windows: ReadDirectoryChangesW
// over the whole tree (the caller's choice of folders is not needed there:
// it filters the paths it is given).
//
// The caller's own thread waits for changes, so a caller that is slow to
// handle them holds the watch up and the system reports lost changes, as it
// would for any slow reader.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace pb::platform {

class TreeWatch {
public:
    // How a folder (relative to the watched one; empty for itself) is watched:
    // not at all, for its entries being made, removed or renamed, or for
    // those and writes to them.
    enum class Watch { No, Names, All };
    using Policy = std::function<Watch(const std::filesystem::path& relative_folder)>;

    // Watches `folder`; by default every folder below it, fully.
    static Result<std::unique_ptr<TreeWatch>> open(const std::filesystem::path& folder, Policy policy = {});
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // Waits for changes, at most `limit` (without it, until there are some).
    // Answers the paths, relative to the folder, of entries that were made,
    // removed, renamed or written (an empty path: changes were lost, anything
    // may differ); entries found in a folder that appeared are reported too.
    // Nothing when the limit passed quietly; none at all (nullopt) once
    // stop() was called.
    std::optional<std::vector<std::filesystem::path>> wait(std::optional<std::chrono::milliseconds> limit);
    // Ends a wait on another thread, and every later one.
    void stop();

    struct Impl;

private:
    explicit TreeWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace pb::platform
