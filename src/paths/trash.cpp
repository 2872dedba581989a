#include "paths/trash.hpp"

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "core/worker.hpp"
#include "paths/paths.hpp"

namespace pb {

namespace {
std::atomic<void (*)(const std::filesystem::path&)> g_purge{nullptr};

rt::WorkerGroup& purges() {
    static auto* group = new rt::WorkerGroup;
    return *group;
}
} // namespace

void purge_dir(const std::filesystem::path& folder) { fs::remove_tree_quiet(folder); }

void set_trash_purge(void (*purge)(const std::filesystem::path&)) { g_purge = purge; }

void purge_later(const std::filesystem::path& folder) {
    purges().add("purging " + fs::path_to_utf8(folder), [folder] { return fs::remove_tree(folder); });
}

void wait_for_purges() { purges().join_all(); }

Status trash_instance(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_TRY(ensure_inside(instances_dir(), dir));
    if (!fs::exists(dir, fs::Follow::No)) { // vanished since the check
        events::emit_instances_changed(id);
        return {};
    }
    PB_TRY(fs::create_dirs(trash_dir()));
    auto dest = trash_dir() / fs::path_from_utf8(fmt::format("{}-{}", id, fs::unix_now_ms()));
    if (!fs::rename(dir, dest)) {
        if (auto purge = g_purge.load()) {
            purges().add("purging " + fs::path_to_utf8(dest), [dest, purge] {
                purge(dest);
                return Status{};
            });
        } else {
            purge_later(dest);
        }
    } else {
        PB_TRY_CTX(fs::remove_tree(dir), fmt::format("deleting {}", fs::path_to_utf8(dir)));
    }
    events::emit_instances_changed(id);
    return {};
}

} // namespace pb
