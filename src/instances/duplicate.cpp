// duplicate_instance: a copy of a whole instance under a new name.
#include "core/events.hpp"
#include "core/fs.hpp"
#include "instances/commands.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"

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
Status copy_into_place(const stdfs::path& src, fs::Staging& staging, Claim& claim, const Instance& record) {
    // (The staging folder's own mark is never replaced by a file of that name.)
    PB_TRY(copy_dir_recursive(src, staging.dir(), {"instance.json", std::string(fs::kOwnerMarkName)}));
    PB_TRY(fs::write_atomic(staging.dir() / "instance.json", json::pretty(instance_to_json(record)), ".json.tmp"));
    // The staging folder is private (0700); the copy gets the source folder's mode.
    auto info = fs::probe(src, fs::Follow::Yes);
    return claim.place(staging, info ? std::optional<uint32_t>(info->mode) : std::nullopt);
}

} // namespace

Result<Json> duplicate_instance(std::string_view id, std::string_view name) {
    PB_ASSIGN(auto source, load(id));
    PB_ASSIGN(auto trimmed, validate_name(name));
    PB_ASSIGN(auto src_dir, instance_dir(source.id));
    PB_ASSIGN(auto claim, claim_id(trimmed));
    auto record = copy_record(std::move(source), claim.id(), trimmed);
    // A private folder beside the instances. Its name starts with a dot, which no
    // instance id does, and it holds no instance.json until the copy is complete.
    PB_ASSIGN(auto staging, duplicate_staging());
    PB_TRY(copy_into_place(src_dir, staging, claim, record)); // a claim left unplaced goes
    events::emit_instances_changed(record.id);
    return instance_to_json(record);
}

} // namespace pb::instances
