#include "app/setup.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "core/worker.hpp"
#include "instances/watcher.hpp"
#include "modpack/modpack.hpp"
#include "modrinth/install.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"
#include "paths/trash.hpp"
#include "settings/settings.hpp"

#include <fmt/format.h>

namespace pb::app {
namespace {
std::filesystem::path g_packs, g_client_mod;
std::once_flag g_slots_once;

// A .trash folder left by an earlier run (a file of that name is left alone).
void purge_old_trash() {
    auto trash = trash_dir();
    if (fs::kind_of(trash, fs::Follow::No) == fs::Kind::Dir) purge_later(trash);
}

// The first failure ends the setup with its system message.
Status create_fixed_folders() {
    for (const auto& dir : {instances_dir(), meta_dir(), cache_dir(), backgrounds_dir()})
        PB_TRY_CTX(fs::create_dirs(dir), "error encountered during setup hook");
    return {};
}

void resolve_resource_slots(const std::filesystem::path& resource_dir) {
    std::call_once(g_slots_once, [&] {
        if (resource_dir.empty()) return;
        g_packs = resource_dir / "packs";
        g_client_mod = resource_dir / "pebblehorn-mod";
    });
}

// What deletes of ended processes left, found before the first command and
// removed after the start has answered, one folder after the other on a
// thread of its own. At the process's end (exit, not the hosts' immediate
// end) it stops before its next folder and is waited for, so it never
// outlives what it uses; a removal cut off by the end is finished by a
// later start.
class LeftDeletes {
public:
    static LeftDeletes& get() {
        static auto* left = new LeftDeletes; // never destroyed: its thread may run to the end
        return *left;
    }
    void found(std::vector<std::filesystem::path> dirs) { dirs_ = std::move(dirs); }
    void remove_later() {
        if (dirs_.empty()) return;
        std::atexit([] { get().stop(); });
        worker_ = rt::Worker("removing what earlier deletes left", [this]() -> Status {
            for (const auto& dir : dirs_) {
                if (stop_.load()) break;
                remove_left_delete(dir);
            }
            return {};
        });
    }
    void wait() { worker_.join(); }

private:
    void stop() {
        stop_.store(true);
        worker_.join();
    }
    std::vector<std::filesystem::path> dirs_;
    std::atomic<bool> stop_{false};
    rt::Worker worker_;
};

// Why the folder `dir` could not be made (`why`), told better where the
// system's reason hides it: a link on its way that points to nothing is
// "Not a directory" to the system.
Error why_not_made(const std::filesystem::path& dir, Error why) {
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::kind_of(p, fs::Follow::No) == fs::Kind::Link) {
            auto target = fs::probe(p, fs::Follow::Yes);
            if (!target && target.error().missing()) {
                auto to = fs::read_link(p);
                return Error(fmt::format("{} is a link to {}, which does not exist", fs::path_to_utf8(p),
                                         to ? fs::path_to_utf8(*to) : std::string("nothing")));
            }
        }
        if (p == p.parent_path()) break;
    }
    return why;
}

// The lock's outcome, decided once per process. Nothing runs unguarded: a
// lock that cannot be taken for another reason than another process holding
// it ends the start too, with the system's reason.
RootLock lock_root_once() {
    const auto& root = data_root();
    // Before anything but the folder itself is made there.
    if (auto checked = check_data_root(root); !checked) return {std::move(checked)};
    // A folder that cannot be made fails the lock below, for the reason it
    // could not be made. (A file in its place is locked all the same: that
    // a process holds it is told first.)
    auto made = fs::create_dirs(root);
    auto lock = fs::try_lock_exclusive(root);
    const auto not_made = [&] {
        return why_not_made(root, std::move(made).error())
            .context(fmt::format("the data folder {} cannot be created", fs::path_to_utf8(root)));
    };
    if (!lock && !made) return {not_made()};
    if (!lock)
        return {std::move(lock).error().context(
            fmt::format("the data folder {} cannot be locked against a second Pebblehorn", fs::path_to_utf8(root)))};
    if (!lock->valid())
        return {Error(fmt::format("Pebblehorn is already running (data folder {})", fs::path_to_utf8(root))), true};
    if (!made) return {not_made()};
    (void)lock->release(); // held until the process ends
    return {};
}

} // namespace

const RootLock& lock_data_root() {
    static const RootLock held = lock_root_once();
    return held;
}

Status hold_data_root() { return lock_data_root().status; }

const std::filesystem::path& packs_dir() { return g_packs; }
const std::filesystem::path& client_mod_dir() { return g_client_mod; }

Status setup(const SetupHost& host) {
    PB_TRY(hold_data_root());
    // What an earlier process left when it was cut off (a pack update or a
    // content install it had decided on is finished first); nothing of this
    // process exists yet.
    static std::once_flag swept;
    std::call_once(swept, [] {
        sweep_scraps(data_root(), [](const std::filesystem::path& staging) {
            return modpack::finish_interrupted_update(staging) && modrinth::finish_interrupted_install(staging);
        });
        sweep_save_temps(data_root());
        LeftDeletes::get().found(find_left_deletes(data_root()));
    });
    events::set_app_handle(host.events);
    auto instances = instances_dir(); // first use: fixes the data root
    purge_old_trash();
    PB_TRY(create_fixed_folders());
    if (auto watched = instances::watch_instances_folder(instances); !watched)
        fmt::print(stderr, "[pebblehorn] changes in the instances folder are not followed: {}\n",
                   watched.error().to_string());
    net::set_download_limit(settings::load().concurrentDownloads);
    if (host.allow_asset_dir) {
        host.allow_asset_dir(instances_dir());
        host.allow_asset_dir(backgrounds_dir());
        host.allow_asset_dir(skins_dir());
    }
    resolve_resource_slots(host.resource_dir);
    static std::once_flag removing;
    std::call_once(removing, [] { LeftDeletes::get().remove_later(); });
    return {};
}

void wait_for_left_deletes() { LeftDeletes::get().wait(); }

} // namespace pb::app
