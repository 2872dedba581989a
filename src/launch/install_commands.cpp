// install_instance and repair_instance: the install pipeline under a progress
// task, one job per instance at a time.
#include <fmt/format.h>

#include "core/command.hpp"
#include "launch/prepare.hpp"

namespace pb::launch {

namespace {

using cmd::Args;
using cmd::Kind;

Result<Json> run_pipeline(const Args& a, bool force) {
    PB_ASSIGN(std::string id, a.text("id"));
    PB_ASSIGN(Instance instance, instances::load(id));
    PB_ASSIGN(auto claim, launch::claim_pipeline(instance.id));
    std::string task = fmt::format("{}-{}", force ? "repair" : "install", id);
    std::string title = fmt::format("{} {}", force ? "Repairing" : "Installing", instance.name);
    PB_TRY(run_task(task, title, [&](Progress& p) { return launch::prepare_instance(instance, p, force); }));
    return Json(nullptr);
}

} // namespace

void register_install_commands(cmd::Registry& r) {
    r.add("install_instance", Kind::Async, [](const Args& a) { return run_pipeline(a, false); });
    r.add("repair_instance", Kind::Async, [](const Args& a) { return run_pipeline(a, true); });
}

} // namespace pb::launch
