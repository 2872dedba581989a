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

// Moves staged files into place and what they replace or remove out of the
// way, into the staging folder (a rename, which also takes a file marked
// read-only, and which the system refuses for a file another program holds
// without letting it go). Until keep(), every move is undone, last first:
// what came in goes back to the staging folder and what went out comes back.
// Once kept, what went out goes with the staging folder, read-only or not.
class Placement {
public:
    explicit Placement(const Staging& staging) : staging_(staging) {}
    ~Placement() {
        if (!kept_) (void)undo();
    }
    Placement(const Placement&) = delete;

    // Staged file i at `dest`; a file there goes out of the way first.
    Status place(size_t i, const stdfs::path& dest) {
        PB_TRY(fs::create_dirs(dest.parent_path()));
        PB_TRY(set_aside(dest));
        return move(staging_.file(i), dest, Way::In);
    }
    // The file (or link) at `p`, if any, out of the way. A folder there is
    // not what an entry's file was: it stays.
    Status set_aside(const stdfs::path& p) {
        const auto kind = fs::kind_of(p, fs::Follow::No);
        if (kind == fs::Kind::None || kind == fs::Kind::Dir) return {};
        return move(p, staging_.backup(set_aside_++), Way::Out);
    }
    void keep() { kept_ = true; }

    // Undoes every move, last first, and stops being responsible for them.
    // Keeps going past a move that cannot be undone and answers the first.
    Status undo() {
        kept_ = true;
        std::optional<Error> first;
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            auto err = fs::rename(it->to, it->from);
            if (!err || first) continue;
            first = it->way == Way::In
                        ? Error::from_system(err).context(fs::path_to_utf8(it->to) + " could not be taken out again")
                        : Error::from_system(err).context(fs::path_to_utf8(it->from) + " could not be put back");
        }
        done_.clear();
        if (first) return std::move(*first);
        return {};
    }

private:
    // In: a staged file into the instance; Out: a file of the instance out of the way.
    enum class Way : uint8_t { In, Out };
    struct Move {
        stdfs::path from, to;
        Way way;
    };
    Status move(const stdfs::path& from, const stdfs::path& to, Way way) {
        if (auto err = fs::rename(from, to))
            return fs::file_error(err).context((way == Way::In ? "placing " : "removing ") +
                                                   fs::path_to_utf8(way == Way::In ? to : from));
        done_.push_back({from, to, way});
        return {};
    }

    const Staging& staging_;
    std::vector<Move> done_;
    size_t set_aside_ = 0;
    bool kept_ = false;
};

// A failed install undone: its own error, and what the undo could not put back.
Error undone(Placement& placement, Error failure) {
    auto undo = placement.undo();
    if (undo) return failure;
    return Error(failure.to_string() + "; " + undo.error().to_string());
}

Status place_and_record(std::string_view instance_id, const std::vector<PlannedFile>& plan, const Staging& staging) {
    // Under the lock a deletion takes too: an instance deleted meanwhile is
    // not found here and gets nothing, and none can go while files land.
    auto guard = instances::lock(instance_id);
    PB_ASSIGN(Instance inst, instances::load(instance_id));
    PB_TRY(instances::sync_content(inst));
    PB_ASSIGN(Actions actions, apply_entries(inst, plan));
    // What goes is out of the way before anything lands or is recorded: a
    // file that cannot go fails the install, which leaves the instance as it
    // was (never an old and a new version of one mod side by side).
    Placement placement(staging);
    for (const auto& [key, a] : actions)
        if (a.file < 0)
            if (auto st = placement.set_aside(a.path); !st) return undone(placement, std::move(st).error());
    for (const auto& [key, a] : actions)
        if (a.file >= 0)
            if (auto st = placement.place(static_cast<size_t>(a.file), a.path); !st)
                return undone(placement, std::move(st).error());
    if (auto st = instances::save(inst); !st) return undone(placement, std::move(st).error());
    placement.keep();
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
