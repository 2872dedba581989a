// Fetch every file of an install, then place and record them together.
#include "modrinth/install_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>

#include "core/fs.hpp"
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

void remove_quietly(const stdfs::path& p) { (void)fs::remove_file(p); }

// The install's private folder beside the instances: staged file i and the
// file it replaced are kept there until the install ends.
class Staging {
public:
    Status make() {
        PB_ASSIGN(dir_, install_staging());
        return {};
    }
    stdfs::path file(size_t i) const { return dir_.dir() / std::to_string(i); }
    stdfs::path backup(size_t i) const { return dir_.dir() / ("replaced-" + std::to_string(i)); }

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

// Moves staged files into place; until keep(), every move is undone on
// destruction (a file it replaced comes back).
class Placement {
public:
    explicit Placement(const Staging& staging) : staging_(staging) {}
    ~Placement() {
        if (kept_) return;
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            remove_quietly(it->dest);
            if (!it->backup.empty()) (void)fs::rename(it->backup, it->dest);
        }
    }
    Placement(const Placement&) = delete;

    Status place(size_t i, const stdfs::path& dest) {
        PB_TRY(fs::create_dirs(dest.parent_path()));
        Moved m{dest, {}};
        if (fs::exists(dest, fs::Follow::No)) {
            m.backup = staging_.backup(done_.size());
            if (auto err = fs::rename(dest, m.backup)) return Error::from_system(err);
        }
        if (auto err = fs::rename(staging_.file(i), dest)) {
            if (!m.backup.empty()) (void)fs::rename(m.backup, dest);
            return Error::from_system(err);
        }
        done_.push_back(std::move(m));
        return {};
    }
    void keep() { kept_ = true; }

private:
    struct Moved {
        stdfs::path dest;
        stdfs::path backup;
    };
    const Staging& staging_;
    std::vector<Moved> done_;
    bool kept_ = false;
};

Status place_and_record(std::string_view instance_id, const std::vector<PlannedFile>& plan, const Staging& staging) {
    // Under the lock a deletion takes too: an instance deleted meanwhile is
    // not found here and gets nothing, and none can go while files land.
    auto guard = instances::lock(instance_id);
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_TRY(instances::sync_content(inst));
    PB_ASSIGN(Actions actions, apply_entries(inst, plan));
    Placement placement(staging);
    for (const auto& [key, a] : actions)
        if (a.file >= 0) PB_TRY(placement.place(static_cast<size_t>(a.file), a.path));
    PB_TRY(instances::save(inst));
    placement.keep();
    for (const auto& [key, a] : actions)
        if (a.file < 0) remove_quietly(a.path);
    return {};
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
