#pragma once
// Watching a folder and everything under it for changes (Windows:
// ReadDirectoryChangesW). The Linux instance watcher talks to inotify itself
// (instances/watcher.cpp).
#include <filesystem>
#include <functional>
#include <memory>

#include "core/error.hpp"

namespace pb::platform {

class TreeWatch {
public:
    // Called on the watch's own thread with the path, relative to the folder,
    // of an entry that was created, removed, renamed or written; with an empty
    // path when changes were lost (too many at once) and anything may differ.
    using Sink = std::function<void(const std::filesystem::path& relative)>;
    static Result<std::unique_ptr<TreeWatch>> start(const std::filesystem::path& folder, Sink sink);
    ~TreeWatch(); // stops the thread and waits for it
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    struct Impl;

private:
    explicit TreeWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace pb::platform
