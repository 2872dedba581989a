// The client-mod step of every install, repair and launch.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/version.hpp"
#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"
#include "modrinth/install.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace pb::client_mod {

namespace {

// Failures that do not stop the step go to standard error with a "[pebblehorn]" prefix.
void warn(const std::string& line) { std::fprintf(stderr, "[pebblehorn] %s\n", line.c_str()); }

// Saves the content list with the client mod's entry (or without any) and
// the flags this run set, over the record as stored now; the caller's record
// takes the saved content and flags. The save happens on every run, also when
// the record already says so: it is what announces the instance as changed
// (pb:instances-changed) after each install, repair and launch.
Status save_content(Instance& instance, const std::optional<ContentEntry>& entry) {
    // The lambda edits the stored record, not the caller's copy. It drops every earlier client-mod
    // entry before adding the new one, so at most one is left. It ORs the flags, so a flag that is
    // already stored is never cleared here.
    PB_ASSIGN(Instance saved, instances::modify(instance.id, [&](Instance& stored) {
                  std::erase_if(stored.content, [](const ContentEntry& e) { return e.filename == MOD_FILE; });
                  if (entry) stored.content.push_back(*entry);
                  stored.perfDone = stored.perfDone || instance.perfDone;
                  stored.pvpPackDone = stored.pvpPackDone || instance.pvpPackDone;
                  return ok();
              }));
    instance.content = std::move(saved.content);
    instance.perfDone = saved.perfDone;
    instance.pvpPackDone = saved.pvpPackDone;
    return ok();
}

// Replaces the whole record, including flags set in memory earlier in this run but not saved yet.
Status reload(Instance& instance) {
    PB_ASSIGN(Instance fresh, instances::load(instance.id));
    instance = std::move(fresh);
    return ok();
}

Status copy_mod(const stdfs::path& source, const std::string& source_hash, const stdfs::path& dest,
                Progress& progress) {
    // The copy is skipped when the destination already has the source's hash; a missing
    // destination gives no hash and is copied.
    auto present = net::sha512_hex(dest);
    if (present && *present == source_hash) return ok();
    progress.set_stage("Installing Pebblehorn mod", 0);
    PB_TRY(fs::create_dirs(dest.parent_path()));
    PB_TRY_CTX(fs::copy_file(source, dest), "copying " + fs::path_to_utf8(source));
    return ok();
}

Status perf_mods(Instance& instance, Progress& progress) {
    progress.set_stage("Installing performance mods (Sodium, Lithium, FerriteCore, ImmediatelyFast)", 0);
    auto summary = modrinth::install_perf_mods(instance.id, progress);
    // A failed install is only warned about; perfDone is set anyway, so later runs do not try
    // again.
    if (!summary) warn("performance mods not installed: " + summary.error().to_string());
    else
        for (const auto& s : summary->skipped) warn("performance mod skipped: " + s);
    PB_TRY(reload(instance));
    instance.perfDone = true;
    return ok();
}

Status pvp_pack(Instance& instance, Progress& progress) {
    progress.set_stage("Installing PvP Essentials resource pack", 0);
    auto installed = modrinth::install_project(std::nullopt, instance.id, PVP_PACK_PROJECT, progress);
    if (!installed) {
        warn("PvP Essentials not installed: " + installed.error().to_string());
    } else {
        // perfDone may have been set by perf_mods earlier in this run without being saved yet, so
        // it is kept across the reload.
        bool perf_done = instance.perfDone;
        PB_TRY(reload(instance));
        instance.perfDone = perf_done;
        auto it = std::find_if(instance.content.begin(), instance.content.end(),
                               [](const ContentEntry& e) { return e.projectId == PVP_PACK_PROJECT; });
        // The pack is switched on only when an entry with its project id is found in the reloaded
        // content.
        if (it != instance.content.end())
            if (auto on = enable_resource_pack(instance.id, it->filename); !on)
                warn("PvP Essentials not switched on: " + on.error().to_string());
    }
    // Set even when the install failed, so the pack is not tried again on later runs.
    instance.pvpPackDone = true;
    return ok();
}

Status install(Instance& instance, const stdfs::path& dest, Progress& progress) {
    auto source = find_mod_jar(instance.gameVersion);
    // A missing jar is not an error, but the step returns before save_content, so the record is
    // not saved.
    if (!source) {
        progress.set_stage("Pebblehorn mod not bundled in this build", 0);
        return ok();
    }
    PB_ASSIGN(std::string hash, net::sha512_hex(*source));
    PB_TRY(copy_mod(*source, hash, dest, progress));
    // Fabric API is installed only when no entry has its project id; the reload picks up the entry
    // that the install added.
    if (!has_fabric_api(instance.content)) {
        progress.set_stage("Installing Fabric API (required by Pebblehorn)", 0);
        PB_TRY(modrinth::install_project(std::nullopt, instance.id, FABRIC_API_PROJECT, progress));
        PB_TRY(reload(instance));
    }
    if (instance.clientEdition) {
        if (!instance.perfDone) PB_TRY(perf_mods(instance, progress));
        // clientEdition is read again because perf_mods reloads the record from storage.
        if (instance.clientEdition && !instance.pvpPackDone) PB_TRY(pvp_pack(instance, progress));
    }
    return save_content(instance, mod_entry(std::move(hash)));
}

Status remove(Instance& instance, const stdfs::path& dest) {
    // Follow::No makes a link at the destination count, even a dangling one; a failure to remove
    // the disabled twin is ignored.
    if (fs::exists(dest, fs::Follow::No)) PB_TRY(instances::remove_file_at(dest));
    (void)fs::remove_file(instances::disabled_twin(dest));
    return save_content(instance, std::nullopt);
}

} // namespace

bool has_fabric_api(const std::vector<ContentEntry>& content) {
    return std::any_of(content.begin(), content.end(),
                       [](const ContentEntry& e) { return e.projectId == FABRIC_API_PROJECT; });
}

ContentEntry mod_entry(std::string sha512) {
    ContentEntry e;
    e.kind = "mod";
    e.filename = MOD_FILE;
    e.title = "Pebblehorn";
    e.versionNumber = std::string(app::version());
    e.sha512 = std::move(sha512);
    return e;
}

Status apply_to_instance(Instance& instance, const stdfs::path& game_dir, Progress& progress) {
    stdfs::path dest = game_dir / "mods" / MOD_FILE;
    // Removal also covers an instance that wants the mod but has an unsupported loader or game
    // version.
    if (instance.pebblehornMod && is_supported(instance)) return install(instance, dest, progress);
    return remove(instance, dest);
}

} // namespace pb::client_mod
