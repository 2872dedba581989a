// A project's best version into an instance, and the performance-mod set.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/install.hpp"
#include "modrinth/pick.hpp"

namespace pb::modrinth {

namespace {

// A catalogue project id with the name used in summary lines.
struct PerfMod {
    const char* project_id;
    const char* name;
};

// Tried in this order; each row is a separate install, so a later row failing leaves earlier rows
// installed.
constexpr std::array<PerfMod, 4> PERF_MODS = {{
    {"AANobbMI", "Sodium"},
    {"gvQqBUqZ", "Lithium"},
    {"uXXizFIs", "FerriteCore"},
    {"5ZwdcRci", "ImmediatelyFast"},
}};

// Only the project id counts, whatever the entry's kind or file; entries without a project id
// never match.
bool lists_project(const Instance& inst, std::string_view project_id) {
    return std::any_of(inst.content.begin(), inst.content.end(),
                       [&](const ContentEntry& e) { return e.projectId && *e.projectId == project_id; });
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

Result<InstallSummary> install_project(const std::optional<std::string>& world, std::string_view instance_id,
                                       std::string_view project_id, Progress& progress) {
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_ASSIGN(Value project, get_project(project_id));
    std::string type = text_member(project, "project_type").value_or("mod");
    std::string title = text_member(project, "title").value_or(std::string(project_id));
    // The type defaults to "mod" when the project omits it, and only that type asks the catalogue
    // with a loader filter.
    PB_ASSIGN(auto chosen, pick_version(project_id, inst, type));
    if (!chosen)
        return Error(fmt::format("{} has no version for {} {}", title, type == "mod" ? inst.loader : "Minecraft",
                                 inst.gameVersion));
    std::map<std::string, Value> known; // the version install need not ask again
    // Handed on only when the project's own id equals the chosen version's project id; otherwise
    // install_version fetches the project itself.
    if (text_member(project, "id") == chosen->project_id) known.emplace(chosen->project_id, std::move(project));
    return install_version(world, instance_id, chosen->id, progress, std::move(known));
}

Result<InstallSummary> install_perf_mods(std::string_view instance_id, Progress& progress) {
    // The content list is read once, so the already-installed check sees it as it was before the
    // first row.
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    if (inst.loader == "vanilla")
        return Error("Performance mods need a mod loader. Create a Fabric or NeoForge instance.");
    InstallSummary out;
    for (const auto& mod : PERF_MODS) {
        if (lists_project(inst, mod.project_id)) {
            out.skipped.push_back(fmt::format("{} (already installed)", mod.name));
            continue;
        }
        // No world: a row is installed as instance content, and a data pack row would be refused
        // for lacking one.
        auto r = install_project(std::nullopt, instance_id, mod.project_id, progress);
        if (!r) {
            // A failure becomes a line such as "Sodium: <error>" and the next row is tried.
            out.skipped.push_back(fmt::format("{}: {}", mod.name, r.error().to_string()));
            continue;
        }
        append(out.installed, r->installed);
        append(out.warnings, r->warnings);
    }
    return out;
}

} // namespace pb::modrinth
