#include "paths/trash.hpp"

#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb {

namespace {
std::atomic<void (*)(const std::filesystem::path&)> g_purge{nullptr};
} // namespace

void purge_dir(const std::filesystem::path& folder) { fs::remove_tree_quiet(folder); }

void set_trash_purge(void (*purge)(const std::filesystem::path&)) { g_purge = purge; }

Status trash_instance(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_TRY(ensure_inside(instances_dir(), dir));
    if (!fs::exists(dir, fs::Follow::No)) { // vanished since the check
        events::emit_instances_changed(id);
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(trash_dir(), ec);
    if (ec) return Error::from_system(ec);
    auto dest = trash_dir() / fmt::format("{}-{}", id, fs::unix_now_ms());
    if (!fs::rename(dir, dest)) {
        auto purge = g_purge.load();
        std::thread([dest, purge] { (purge ? purge : purge_dir)(dest); }).detach();
    } else {
        PB_TRY_CTX(fs::remove_tree(dir), fmt::format("deleting {}", dir.string()));
    }
    events::emit_instances_changed(id);
    return {};
}

} // namespace pb
