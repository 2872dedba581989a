// Fetch every file of an install, then place and record them together.
#include "modrinth/install_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <system_error>

#include "core/fs.hpp"
#include "modrinth/placing.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"

namespace pb::modrinth {

namespace {

// World folders and file names compare as the file system compares them.
bool same_world(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || fs::same_name(*a, *b));
}

bool same_slot(const ContentEntry& e, const ContentEntry& entry) {
    return e.kind == entry.kind && (entry.kind != "datapack" || same_world(e.world, entry.world));
}

// The install's private folder beside the instances: staged file i is kept
// there until the install ends, and, unless they lie on another file system,
// the files it replaces (see Placing).
class Staging {
public:
    Status make() {
        PB_ASSIGN(dir_, install_staging());
        return {};
    }
    stdfs::path file(size_t i) const { return dir_.dir() / std::to_string(i); }
    fs::Staging& folder() { return dir_; }

private:
    fs::Staging dir_;
};

Status fetch_all(const std::vector<PlannedFile>& plan, const Staging& staging) {
    for (size_t i = 0; i < plan.size(); ++i) {
        net::DownloadJob job = plan[i].file;
        job.dest = fs::path_to_utf8(staging.file(i));
        PB_TRY(net::download(job));
    }
    return {};
}

// What the commit does to each path: it ends holding staged file i (>= 0) or
// removed (-1); the last action on a path wins, as if the files had been
// installed one after another. Paths the file system takes for one file are
// one path (keyed by name_key, the first spelling kept).
struct Action {
    stdfs::path path;
    long file;
};
class Actions {
public:
    long& operator[](const stdfs::path& p) {
        auto [it, fresh] = by_key_.try_emplace(fs::name_key(fs::path_to_utf8(p)), Action{p, -1});
        return it->second.file;
    }
    auto begin() const { return by_key_.begin(); }
    auto end() const { return by_key_.end(); }

private:
    std::map<std::string, Action> by_key_;
};

Result<Actions> apply_entries(Instance& inst, const std::vector<PlannedFile>& plan) {
    Actions out;
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto& entry = plan[i].entry;
        auto old = std::find_if(inst.content.begin(), inst.content.end(), [&](const ContentEntry& e) {
            return same_slot(e, entry) && e.projectId == entry.projectId;
        });
        if (old != inst.content.end() && !fs::same_name(old->filename, entry.filename)) {
            PB_ASSIGN(stdfs::path old_path, instances::content_path(inst.id, *old));
            out[old_path] = -1;
            out[instances::disabled_twin(old_path)] = -1;
        }
        // The file is enabled now: a switched-off copy under the same name goes.
        out[instances::disabled_twin(plan[i].file.dest_path())] = -1;
        out[plan[i].file.dest_path()] = static_cast<long>(i);
        replace_in_list(inst.content, entry);
    }
    return out;
}

Status place_and_record(std::string_view instance_id, const std::vector<PlannedFile>& plan, Staging& staging) {
    // Under the lock a deletion takes too: an instance deleted meanwhile is
    // not found here and gets nothing, and none can go while files land.
    auto guard = instances::lock(instance_id);
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_TRY(instances::sync_content(inst));
    PB_ASSIGN(Actions actions, apply_entries(inst, plan));
    PB_ASSIGN(stdfs::path game, instances::game_dir(inst.id));
    // What goes is out of the way before anything lands or is recorded: a
    // file that cannot go fails the install, which leaves the instance as it
    // was (never an old and a new version of one mod side by side).
    Placing placing(staging.folder(), game, inst.id);
    for (const auto& [key, a] : actions)
        if (a.file < 0) PB_TRY(placing.add(a.path, a.file));
    for (const auto& [key, a] : actions)
        if (a.file >= 0) PB_TRY(placing.add(a.path, a.file));
    PB_TRY(placing.stage());
    return placing.commit(inst);
}

} // namespace

void replace_in_list(std::vector<ContentEntry>& content, ContentEntry entry) {
    std::erase_if(content, [&](const ContentEntry& e) {
        return same_slot(e, entry) && (fs::same_name(e.filename, entry.filename) || e.projectId == entry.projectId);
    });
    content.push_back(std::move(entry));
}

Status install_files(std::string_view instance_id, const std::vector<PlannedFile>& plan) {
    if (plan.empty()) return {};
    Staging staging;
    PB_TRY(staging.make());
    PB_TRY(fetch_all(plan, staging));
    return place_and_record(instance_id, plan, staging);
}

} // namespace pb::modrinth
