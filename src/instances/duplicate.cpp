// duplicate_instance: a copy of a whole instance under a new name.
#include "core/events.hpp"
#include "core/fs.hpp"
#include "instances/commands.hpp"
#include "paths/paths.hpp"

namespace pb::instances {
namespace {

Instance copy_record(Instance src, std::string id, std::string name) {
    src.id = std::move(id);
    src.name = std::move(name);
    src.created = fs::unix_now();
    src.lastPlayed.reset();
    src.playTimeSecs = 0;
    return src;
}

// Copies into the staging folder, writes the new record there, then renames it
// over the (empty) claimed folder: a failed copy leaves no half instance.
Status copy_into_place(const stdfs::path& src, fs::Staging& staging, const stdfs::path& target,
                       const Instance& record) {
    PB_TRY(copy_dir_recursive(src, staging.dir(), {"instance.json"}));
    PB_TRY(fs::write_atomic(staging.dir() / "instance.json", json::pretty(instance_to_json(record)), ".json.tmp"));
    // The staging folder is private (0700); the copy gets the source folder's mode.
    auto info = fs::probe(src, fs::Follow::Yes);
    return place_claimed(staging, target, info ? std::optional<uint32_t>(info->mode) : std::nullopt);
}

} // namespace

Result<Json> duplicate_instance(std::string_view id, std::string_view name) {
    PB_ASSIGN(auto source, load(id));
    PB_ASSIGN(auto trimmed, validate_name(name));
    PB_ASSIGN(auto src_dir, instance_dir(source.id));
    PB_ASSIGN(auto new_id, claim_id(trimmed));
    PB_ASSIGN(auto target, instance_dir(new_id));
    auto record = copy_record(std::move(source), new_id, trimmed);
    // A private folder beside the instances. Its name starts with a dot, which no
    // instance id does, and it holds no instance.json until the copy is complete.
    auto staging = fs::Staging::make(instances_dir(), ".duplicate-");
    Status st = staging ? copy_into_place(src_dir, *staging, target, record) : Status(staging.error());
    if (!st) {
        std::error_code ec;
        stdfs::remove(target, ec); // the claim, still empty
        return std::move(st).error();
    }
    events::emit_instances_changed(new_id);
    return instance_to_json(record);
}

} // namespace pb::instances
