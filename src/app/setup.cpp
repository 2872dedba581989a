#include "app/setup.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::app {
namespace {
std::filesystem::path g_packs, g_client_mod;
std::once_flag g_slots_once;
} // namespace

const std::filesystem::path& packs_dir() { return g_packs; }
const std::filesystem::path& client_mod_dir() { return g_client_mod; }

Status setup(const SetupHost& host) {
    set_app_handle(host.events);
    std::error_code ec;
    std::filesystem::create_directories(instances_dir(), ec);

    auto trash = trash_dir();
    if (std::filesystem::is_directory(std::filesystem::symlink_status(trash, ec)))
        std::thread([trash] { fs::remove_tree_quiet(trash); }).detach();

    for (const auto& dir : {instances_dir(), meta_dir(), cache_dir(), backgrounds_dir()}) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return Error::from_system(ec).context("error encountered during setup hook");
    }

    if (host.allow_asset_dir) {
        host.allow_asset_dir(instances_dir());
        host.allow_asset_dir(backgrounds_dir());
        host.allow_asset_dir(skins_dir());
    }
    std::call_once(g_slots_once, [&] {
        if (!host.resource_dir.empty()) {
            g_packs = host.resource_dir / "packs";
            g_client_mod = host.resource_dir / "pebblehorn-mod";
        }
    });
    return {};
}

} // namespace pb::app
