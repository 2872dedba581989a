// list_instances and get_instance (with its content rescan).
#include "instances/commands.hpp"
#include "core/compact_writer.hpp"

namespace pb::instances {

std::string list_instances() {
    auto all = list_records();
    std::string out;
    out.reserve(4096 * all.size() + 2);
    json::CompactWriter w(out);
    w.begin_array();
    for (const auto& listed : all) write_instance(w, *listed.record, listed.id);
    w.end_array();
    return out;
}

Result<std::string> get_instance(std::string_view id) {
    auto guard = lock(id);
    PB_ASSIGN(auto inst, load(id));
    auto before = inst.content;
    PB_TRY(sync_content(inst));
    // Saved (and announced) only when the rescan changed something.
    if (inst.content != before) PB_TRY(save(inst));
    return instance_reply_json(inst);
}

} // namespace pb::instances
