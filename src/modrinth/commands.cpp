// The Modrinth commands: catalogue reads handed on as they came, content
// installs under a progress task, and the update check.
#include <fmt/format.h>

#include "core/command.hpp"
#include "modrinth/api.hpp"
#include "modrinth/install.hpp"
#include "modrinth/search.hpp"
#include "modrinth/updates.hpp"
#include "net/net.hpp"
#include "progress/progress.hpp"

namespace pb::modrinth {

namespace {

using cmd::Args;
using cmd::Kind;

namespace mr = pb::modrinth;

// Runs an install under its progress task and answers its summary.
template <class F>
Result<Json> with_task(const std::string& id, const std::string& title, F body) {
    // The task id and title go to run_task, and the summary it returns becomes the command's JSON
    // answer.
    PB_ASSIGN(mr::InstallSummary summary, run_task(id, title, body));
    return mr::to_json(summary);
}

Result<Json> search_body(const Args& a) {
    // The catalogue's search reply is forwarded as it arrived, without reshaping.
    PB_ASSIGN(auto q, a.record<mr::SearchQuery>("query", mr::read_search_query));
    PB_ASSIGN(Value reply, net::get_json_value(mr::search_url(q)));
    return Json(std::move(reply));
}

Result<Json> project_body(const Args& a) {
    PB_ASSIGN(std::string id, a.text("id"));
    // get_project validates the id before it is sent.
    PB_ASSIGN(Value reply, mr::get_project(id));
    return Json(std::move(reply));
}

Result<Json> versions_body(const Args& a) {
    PB_ASSIGN(std::string id, a.text("id"));
    // Absent filters stay nullopt, and empty lists are dropped by versions_url, so both mean
    // unfiltered.
    PB_ASSIGN(auto loaders, a.opt_texts("loaders"));
    PB_ASSIGN(auto games, a.opt_texts("gameVersions"));
    PB_ASSIGN(auto list, mr::project_versions(id, loaders, games));
    Json out = Json::array();
    for (auto& v : list) out.push_back(Json(std::move(v)));
    return out;
}

Result<Json> categories_body(const Args&) {
    PB_ASSIGN(Value reply, net::get_json_value(mr::api_url("/tag/category")));
    return Json(std::move(reply));
}

Result<Json> install_body(const Args& a) {
    // All three arguments are read before the task starts, so a malformed request fails without
    // creating a task.
    PB_ASSIGN(std::string instance, a.text("instance"));
    PB_ASSIGN(std::string version_id, a.text("versionId"));
    PB_ASSIGN(auto world, a.opt_text("world"));
    // The task id is built from the version id, for example "mr-AbC123". The lambda captures the
    // arguments by reference and is only run inside with_task, while they are still alive.
    return with_task("mr-" + version_id, "Installing from Modrinth",
                     [&](Progress& p) { return mr::install_version(world, instance, version_id, p); });
}

Result<Json> install_project_body(const Args& a) {
    PB_ASSIGN(std::string instance, a.text("instance"));
    PB_ASSIGN(std::string project_id, a.text("projectId"));
    PB_ASSIGN(auto world, a.opt_text("world"));
    // Project installs use the same "mr-" prefix, but with the project id instead.
    return with_task("mr-" + project_id, "Installing from Modrinth",
                     [&](Progress& p) { return mr::install_project(world, instance, project_id, p); });
}

Result<Json> performance_mods_body(const Args& a) {
    PB_ASSIGN(std::string instance, a.text("instance"));
    // The task id comes from the instance, for example "perf-main", so it is the same on every
    // call for that instance.
    return with_task("perf-" + instance, "Installing performance mods",
                     [&](Progress& p) { return mr::install_perf_mods(instance, p); });
}

Result<Json> updates_body(const Args& a) {
    PB_ASSIGN(std::string instance, a.text("instance"));
    // The update check runs directly, with no progress task, and each row is converted to JSON in
    // the order returned.
    PB_ASSIGN(auto rows, mr::check_updates(instance));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(mr::to_json(r));
    return out;
}

} // namespace

// All eight commands are registered as Async.
void register_commands(cmd::Registry& r) {
    r.add("modrinth_search", Kind::Async, search_body);
    r.add("modrinth_project", Kind::Async, project_body);
    r.add("modrinth_versions", Kind::Async, versions_body);
    r.add("modrinth_categories", Kind::Async, categories_body);
    r.add("modrinth_install", Kind::Async, install_body);
    r.add("modrinth_install_project", Kind::Async, install_project_body);
    r.add("install_performance_mods", Kind::Async, performance_mods_body);
    r.add("check_updates", Kind::Async, updates_body);
}

} // namespace pb::modrinth
