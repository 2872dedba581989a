// One catalogue version into an instance, with the versions it requires.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs.hpp"
#include "instances/instance.hpp"
#include "modrinth/api.hpp"
#include "modrinth/download_url.hpp"
#include "modrinth/install.hpp"
#include "modrinth/install_files.hpp"
#include "modrinth/pick.hpp"
#include "modrinth/version.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace pb::modrinth {

namespace {

// State of one install operation: install_one reads and extends it, and install_version drains its
// stack. The instance's content list is updated as each file is planned, so later dependency and
// incompatibility checks already see the versions planned before them.
struct Walk {
    std::optional<std::string> world;
    std::string instance_id;
    Instance instance; // loaded once; its content list as the plan will leave it
    Progress& progress;
    InstallSummary summary;
    // Pending versions are taken from the back, so the walk is depth first. Only the requested
    // version is root, and only a root that does not list the instance's game version is refused
    // rather than warned about.
    std::vector<std::pair<std::string, bool>> stack; // (version id, root)
    // Keyed by project id and seeded with the caller's known projects.
    std::map<std::string, Value> projects;           // fetched in this operation
    std::vector<PlannedFile> plan;                   // every file, in installation order
};

// Each project is fetched once per operation.
Result<const Value*> project_of(Walk& w, const std::string& project_id) {
    // A failed fetch is returned and nothing is cached, so a later lookup asks again.
    auto it = w.projects.find(project_id);
    if (it == w.projects.end()) {
        PB_ASSIGN(Value project, get_project(project_id));
        it = w.projects.emplace(project_id, std::move(project)).first;
    }
    // The pointer stays valid after later inserts, since std::map does not move its elements.
    return &it->second;
}

// The project's title and type as the install reads them.
struct ProjectInfo {
    std::string title;
    std::string type;
    std::optional<std::string> icon_url;
};

// Fallbacks: the project id as title, "mod" as type, no icon.
ProjectInfo project_info(const Value& project, const std::string& project_id) {
    return {text_member(project, "title").value_or(project_id), text_member(project, "project_type").value_or("mod"),
            text_member(project, "icon_url")};
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool any_in(const std::vector<std::string>& items, const std::vector<std::string>& allowed) {
    return std::any_of(items.begin(), items.end(), [&](const std::string& s) { return contains(allowed, s); });
}

// The project type decides for shaders, data packs and resource packs, and modpacks are refused.
// Otherwise the version's loaders decide: one the instance's loader filter accepts makes it a mod
// even when "datapack" is listed too, "datapack" alone makes a data pack, and anything else stays
// a mod for check_fit to refuse by loader.
Result<std::string> content_kind(const MrVersion& v, const ProjectInfo& p, const Instance& inst) {
    if (p.type == "shader" || p.type == "datapack" || p.type == "resourcepack") return p.type;
    if (p.type == "modpack") return Error(fmt::format("{} is a modpack. Install it from the Modpacks page.", p.title));
    if (any_in(v.loaders, loader_filter(inst.loader))) return std::string("mod");
    if (contains(v.loaders, "datapack")) return std::string("datapack");
    return std::string("mod");
}

// Only incompatibilities naming a project count; ones naming just a version are left out.
std::vector<std::string> incompatible_projects(const MrVersion& v) {
    std::vector<std::string> out;
    for (const auto& d : v.dependencies)
        if (d.dependency_type == "incompatible" && d.project_id) out.push_back(*d.project_id);
    return out;
}

// Game version, loader, world and incompatibility checks, in this order.
Status check_fit(Walk& w, const MrVersion& v, const ProjectInfo& p, const std::string& kind, bool root) {
    const Instance& inst = w.instance;
    // Example: a dependency listing only 1.20.1 on a 1.20.4 instance is planned with a warning;
    // the same listing on the requested version fails.
    if (!contains(v.game_versions, inst.gameVersion)) {
        auto text = fmt::format("{} {} does not list Minecraft {}", p.title, v.version_number, inst.gameVersion);
        if (root) return Error(text);
        w.summary.warnings.push_back(std::move(text));
    }
    if (kind == "mod") {
        auto allowed = loader_filter(inst.loader);
        // An empty filter is reported as a Vanilla instance.
        if (allowed.empty())
            return Error(fmt::format("{} is a mod, but this instance is Vanilla. Create a Fabric, Quilt, Forge or "
                                     "NeoForge instance for mods.",
                                     p.title));
        if (!any_in(v.loaders, allowed))
            return Error(fmt::format("{} {} supports {} but this instance uses {}", p.title, v.version_number,
                                     fmt::join(v.loaders, ", "), inst.loader));
    }
    if (kind == "datapack" && !w.world)
        return Error(fmt::format("Choose a world to install the datapack {} into", p.title));
    auto incompatible = incompatible_projects(v);
    // Checked both ways: this version against installed projects, and installed entries' recorded
    // incompatibilities against this project. Entries planned earlier in the walk are in the list
    // too.
    for (const auto& e : inst.content) {
        if (!e.projectId) continue;
        if (contains(incompatible, *e.projectId))
            return Error(fmt::format("{} is incompatible with {}, which is installed. Remove it first.", p.title, e.title));
        if (contains(e.incompatible, v.project_id))
            return Error(fmt::format("{} (installed) is incompatible with {}", e.title, p.title));
    }
    return {};
}

Result<const MrFile*> choose_file(const MrVersion& v) {
    if (v.files.empty()) return Error("version has no files");
    // The file marked primary, else the first listed.
    auto it = std::find_if(v.files.begin(), v.files.end(), [](const MrFile& f) { return f.primary; });
    return it != v.files.end() ? &*it : &v.files.front();
}

struct Target {
    std::string filename;
    std::string url; // the parsed CDN address the file is fetched from
    stdfs::path dest;
};

Result<Target> target_for(const Walk& w, const MrFile& file, const ProjectInfo& p, const std::string& kind) {
    Target t;
    PB_ASSIGN(t.filename, safe_file_name(file.filename));
    // The ".disabled" ending marks switched-off content: such a file would be
    // listed as a second, disabled entry beside the one recorded here.
    if (t.filename.size() >= 9 && t.filename.compare(t.filename.size() - 9, 9, ".disabled") == 0)
        return Error(fmt::format("{} offers the file {}, whose name ends in .disabled, the ending this launcher "
                                 "gives switched-off content; it was not installed",
                                 p.title, t.filename));
    PB_ASSIGN(stdfs::path game, instances::game_dir(w.instance_id));
    stdfs::path folder;
    if (kind == "datapack") {
        PB_ASSIGN(std::string world, safe_file_name(*w.world));
        // The world name passes the same name check as the file before it becomes a folder under
        // saves.
        folder = game / "saves" / fs::path_from_utf8(world) / "datapacks";
    } else {
        folder = game / std::string(instances::content_folder(kind));
    }
    // The download uses the checked and parsed address, while the entry keeps the catalogue's own
    // text in downloadUrl.
    PB_ASSIGN(t.url, cdn_download_url(p.title, file.url));
    PB_ASSIGN(t.dest, safe_join(folder, t.filename));
    return t;
}

ContentEntry new_entry(const Walk& w, const MrVersion& v, const MrFile& file, const ProjectInfo& p,
                       const std::string& kind, const std::string& filename) {
    ContentEntry e;
    e.kind = kind;
    e.filename = filename;
    e.title = p.title;
    e.projectId = v.project_id;
    e.versionId = v.id;
    e.versionNumber = v.version_number;
    e.sha1 = file.hash("sha1");
    e.sha512 = file.hash("sha512");
    e.size = file.size;
    e.downloadUrl = file.url;
    e.iconUrl = p.icon_url;
    e.incompatible = incompatible_projects(v);
    if (kind == "datapack") e.world = w.world;
    return e;
}

// The file joins the plan; the walk goes on with the content list as it will
// be once the plan is in place.
void plan_file(Walk& w, const MrFile& file, const Target& t, ContentEntry entry) {
    PlannedFile f{net::DownloadJob(t.url, t.dest), std::move(entry)};
    // A size of 0 is taken as unknown and leaves the job's own value.
    if (file.size != 0) f.file.size = file.size;
    f.file.with_sha512(file.hash("sha512")).with_sha1(file.hash("sha1"));
    // The walk's content list now holds this entry in place of what it replaces, which has_project
    // and check_fit read for the rest of the walk.
    replace_in_list(w.instance.content, f.entry);
    w.plan.push_back(std::move(f));
}

bool has_project(const Instance& inst, const std::string& project_id) {
    return std::any_of(inst.content.begin(), inst.content.end(),
                       [&](const ContentEntry& e) { return e.projectId == project_id; });
}

Status queue_project_dependency(Walk& w, const std::string& project_id) {
    PB_ASSIGN(const Value* project, project_of(w, project_id));
    ProjectInfo p = project_info(*project, project_id);
    PB_ASSIGN(auto chosen, pick_version(project_id, w.instance, p.type));
    // A required project with no fitting build is a warning, not a failure; the rest still
    // installs.
    if (!chosen) {
        w.summary.warnings.push_back(fmt::format("Required dependency {} has no build for {} {}", p.title,
                                                 w.instance.loader, w.instance.gameVersion));
        return {};
    }
    w.stack.emplace_back(chosen->id, false);
    return {};
}

Status queue_dependencies(Walk& w, const MrVersion& v) {
    for (const auto& d : v.dependencies) {
        // Only required dependencies are followed; every other type is skipped.
        if (d.dependency_type != "required") continue;
        // A dependency naming a version is queued as that version; one naming only a project gets
        // pick_version's choice; one naming neither is ignored.
        if (d.project_id) {
            // A project already listed, installed or planned earlier in this walk, is not queued
            // again, even when the dependency names a specific version.
            if (has_project(w.instance, *d.project_id)) continue;
            if (d.version_id) w.stack.emplace_back(*d.version_id, false);
            else PB_TRY(queue_project_dependency(w, *d.project_id));
        } else if (d.version_id) {
            w.stack.emplace_back(*d.version_id, false);
        }
    }
    return {};
}

Status install_one(Walk& w, const std::string& version_id, bool root) {
    PB_TRY(check_id(version_id));
    PB_ASSIGN(MrVersion v, net::get_json_as<MrVersion>(api_url("/version/" + version_id),
                                                       [](const Json& j) { return read_version(j); }));
    PB_ASSIGN(const Value* project, project_of(w, v.project_id));
    ProjectInfo p = project_info(*project, v.project_id);
    PB_ASSIGN(std::string kind, content_kind(v, p, w.instance));
    // The stage restarts at 0 for each version of the walk.
    w.progress.set_stage(fmt::format("Installing {}", p.title), 0);
    PB_TRY(check_fit(w, v, p, kind, root));
    PB_ASSIGN(const MrFile* file, choose_file(v));
    PB_ASSIGN(Target t, target_for(w, *file, p, kind));
    plan_file(w, *file, t, new_entry(w, v, *file, p, kind, t.filename));
    // Listed before anything is downloaded; if install_files fails, the whole summary is discarded
    // with the error.
    w.summary.installed.push_back(fmt::format("{} {}", p.title, v.version_number));
    return queue_dependencies(w, v);
}

} // namespace

Result<InstallSummary> install_version(const std::optional<std::string>& world, std::string_view instance_id,
                                       std::string_view version_id, Progress& progress) {
    return install_version(world, instance_id, version_id, progress, {});
}

Result<InstallSummary> install_version(const std::optional<std::string>& world, std::string_view instance_id,
                                       std::string_view version_id, Progress& progress,
                                       std::map<std::string, Value> known_projects) {
    PB_TRY(check_id(version_id));
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_TRY(instances::sync_content(inst));
    Walk w{world, std::string(instance_id), std::move(inst), progress, {}, {}, std::move(known_projects), {}};
    w.stack.emplace_back(std::string(version_id), true);
    std::set<std::string> seen;
    while (!w.stack.empty()) {
        // Taken from the back: dependencies queued as A then B are installed B first, with B's own
        // dependencies before A.
        auto [id, root] = std::move(w.stack.back());
        w.stack.pop_back();
        // A version reached twice, or through a cycle, is installed once.
        if (seen.count(id)) continue;
        // Checked only for a new id: 64 distinct versions may install, and a 65th stops the whole
        // operation before anything is downloaded.
        if (seen.size() >= MAX_INSTALL_VERSIONS)
            return Error(fmt::format("Too many dependencies: one install fetches at most {} versions",
                                     MAX_INSTALL_VERSIONS));
        seen.insert(id);
        PB_TRY(install_one(w, id, root));
    }
    // All or nothing: a file that cannot be fetched leaves the instance as it was.
    PB_TRY(install_files(w.instance_id, w.plan));
    return std::move(w.summary);
}

} // namespace pb::modrinth
