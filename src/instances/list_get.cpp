// list_instances and get_instance (with its content rescan).
#include "instances/commands.hpp"

namespace pb::instances {

Json list_instances() {
    Json out = Json::array();
    for (const auto& inst : list_all()) out.push_back(instance_to_json(inst));
    return out;
}

Result<Json> get_instance(std::string_view id) {
    auto guard = lock(id);
    PB_ASSIGN(auto inst, load(id));
    auto before = inst.content;
    PB_TRY(sync_content(inst));
    // Saved (and announced) only when the rescan changed something.
    if (inst.content != before) PB_TRY(save(inst));
    return instance_to_json(inst);
}

} // namespace pb::instances
