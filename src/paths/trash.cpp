#include "paths/trash.hpp"

#include <string>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "core/kill_point.hpp"
#include "core/worker.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"

namespace pb {

namespace {
rt::WorkerGroup& purges() {
    static auto* group = new rt::WorkerGroup;
    return *group;
}

// An instance folder moved aside under a staging name, and this process's
// mark in it.
struct MovedAside {
    std::filesystem::path dir;
    fs::OwnerMark mark;
};

// Marks the instance folder `dir` as this process's (a mark an earlier
// process left in it is taken over), then renames it to a fresh staging name
// in its own folder and holds the mark there again. The mark is let go for
// the rename (Windows renames no folder while a file inside it is open); a
// start of another data folder that shares the instances folder meanwhile
// leaves the folder alone, since its name says that its process runs. A cut
// before the rename leaves the instance whole, holding a mark the next start
// removes. A refused rename takes the mark back out.
Result<MovedAside> move_aside_marked(const std::filesystem::path& dir) {
    const auto mark_file = dir / std::filesystem::path(fs::kOwnerMarkName);
    if (fs::mark_state(dir) == fs::MarkState::Abandoned)
        if (auto err = fs::remove_file(mark_file)) return Error::from_system(err);
    auto marked = fs::OwnerMark::make(dir);
    if (!marked) { // a folder its owner may not write to (left read-only): it goes all the same
        auto parent = fs::Dir::open(dir.parent_path()); // the instances folder, which may be a link
        if (parent && parent->make_removable(fs::path_to_utf8(dir.filename()))) marked = fs::OwnerMark::make(dir);
    }
    PB_ASSIGN(auto mark, std::move(marked));
    kill_point("delete-marked");
    mark.unhold();
    for (int tries = 0; tries < 100; ++tries) {
        auto aside = dir.parent_path() / fs::path_from_utf8(deleting_staging_name());
        auto err = fs::rename_new(dir, aside);
        if (!err) {
            mark.hold(aside);
            return MovedAside{std::move(aside), std::move(mark)};
        }
        if (err != std::errc::file_exists && err != std::errc::directory_not_empty) {
            (void)mark.remove(); // the instance stays as it was
            if (fs::folder_in_use(err))
                return Error::from_system(err).context(
                    "a file in it, or the folder itself, is in use by another program");
            return Error::from_system(err);
        }
    }
    (void)mark.remove();
    return Error::from_system(std::make_error_code(std::errc::file_exists));
}

// Removes the folder moved aside, mark last, the mark held while the rest
// goes. Windows removes a file that is open only once its last handle goes,
// so there the mark, still held, keeps the emptied folder: it goes once the
// mark is let go. A folder another removal took meanwhile is gone all the
// same.
Status remove_moved_aside(MovedAside& moved) {
    auto removed = fs::remove_marked_tree(moved.dir);
    moved.mark.unhold();
    if (!removed) removed = fs::remove_marked_tree(moved.dir);
    if (removed) return {};
    if (auto left = fs::probe(moved.dir); !left && left.error().missing()) return {};
    return removed;
}
} // namespace

void purge_dir(const std::filesystem::path& folder) { fs::remove_tree_quiet(folder); }

void purge_later(const std::filesystem::path& folder) {
    purges().add("purging " + fs::path_to_utf8(folder), [folder] { return fs::remove_tree(folder); });
}

void wait_for_purges() { purges().join_all(); }

Status trash_instance(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_TRY(ensure_inside(instances_dir(), dir));
    const auto context = fmt::format("deleting {}", fs::path_to_utf8(dir));
    const auto kind = fs::kind_of(dir, fs::Follow::No);
    if (kind == fs::Kind::None) { // vanished since the check
        events::emit_instances_changed(id);
        return {};
    }
    if (kind != fs::Kind::Dir) { // a link of the player's: it goes, never what it points at
        if (auto err = fs::remove_file(dir); err && err != std::errc::no_such_file_or_directory)
            return Error::from_system(err).context(context);
        events::emit_instances_changed(id);
        return {};
    }
    // A folder mounted there is the player's own: not even a mark is written into it.
    PB_TRY_CTX(fs::check_not_mount_point(dir), context);
    PB_ASSIGN_CTX(auto moved, move_aside_marked(dir), context);
    kill_point("delete-moved");
    events::emit_instances_changed(id);
    // Whatever cannot go stays marked for the next start, which tries again;
    // a start leaves a folder mounted in it alone for as long as it is.
    auto removed = remove_moved_aside(moved);
    if (removed) return {};
    const auto& chain = removed.error().chain();
    const bool mounted = !chain.empty() && chain.back() == fs::kMountedThere;
    return std::move(removed).error().context(
        mounted ? "The instance was deleted; what is left of it goes at the first start after the folder mounted in "
                  "it is unmounted"
                : "The instance was deleted; what is left of it goes at the next start");
}

} // namespace pb
