// Moving the files of a content install into the instance, written down first.
#include "modrinth/placing.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/kill_point.hpp"
#include "modrinth/install.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"

namespace pb::modrinth {

namespace {

// Name of the record in the staging folder; finish_interrupted_install takes its presence as a
// change written down.
constexpr const char* kCommitFile = "content-install.json";

// Paths are recorded with "/" so a record reads the same on any system; below turns them back.
std::string rel_text(const stdfs::path& rel) {
    auto text = fs::path_to_utf8(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The folder of a path written with "/" ("" for a name alone).
std::string folder_of(const std::string& path) {
    // Example: "mods/a.jar" gives "mods", "a.jar" gives "".
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A path written with "/" below `root`, in the system's own spelling.
stdfs::path below(const stdfs::path& root, const std::string& rel) {
    return root / fs::path_from_utf8(rel).make_preferred();
}

// Links are not followed: a link whose target is gone still counts as present.
bool present(const stdfs::path& p) { return fs::kind_of(p, fs::Follow::No) != fs::Kind::None; }

Json commit_to_json(const Commit& c, bool with_record) {
    Json j = Json::object();
    j["instance"] = c.instance;
    j["sides"] = c.sides;
    Json changes = Json::array();
    // Without the record, changes are left out too: stage writes this before any file moves,
    // keeping only the side folders a later start must clear.
    if (with_record) {
        for (const auto& ch : c.changes) {
            Json one = {{"path", ch.path}, {"side", ch.side}};
            if (ch.aside) one["aside"] = *ch.aside;
            if (ch.from) one["from"] = *ch.from;
            changes.push_back(std::move(one));
        }
    }
    j["changes"] = std::move(changes);
    j["record"] = with_record && c.record ? instances::instance_to_json(*c.record) : Json();
    return j;
}

Result<Commit> commit_from_json(const Json& j) {
    const Error bad("not a content install");
    if (!j.is_object()) return bad;
    Commit c;
    PB_ASSIGN(c.instance, json::req_string(j, "instance"));
    if (!j.contains("sides") || !j["sides"].is_array() || !j.contains("changes") || !j["changes"].is_array())
        return bad;
    for (const auto& s : j["sides"]) {
        if (!s.is_string()) return bad;
        c.sides.push_back(s.get<std::string>());
    }
    for (const auto& one : j["changes"]) {
        if (!one.is_object()) return bad;
        PathChange ch;
        PB_ASSIGN(ch.path, json::req_string(one, "path"));
        PB_ASSIGN(ch.side, json::req_bool(one, "side"));
        PB_ASSIGN(ch.aside, json::opt_string(one, "aside"));
        PB_ASSIGN(ch.from, json::opt_string(one, "from"));
        c.changes.push_back(std::move(ch));
    }
    // No record means the change was only prepared (see finish).
    if (j.contains("record") && !j["record"].is_null()) {
        PB_ASSIGN(Instance record, instances::instance_from_json(j["record"]));
        // The record's id is forced to the commit's instance, so it saves there.
        record.id = c.instance;
        c.record = std::move(record);
    }
    return c;
}

// A staged file copied into a side folder, flushed to the disk before it
// takes its name there.
Status copy_staged(const stdfs::path& from, const stdfs::path& to) {
    fs::Info info;
    // The staged file is opened without following links and copied for exactly the size read from
    // it.
    PB_ASSIGN(fs::Fd in, fs::open_regular(from, fs::Follow::No, &info));
    return fs::write_atomic_with(
        to, [&](const fs::Fd& out) { return fs::copy_fd(in, out, info.size); }, ".tmp", false);
}

// Removes a side folder of an install once its mark is held by nobody (a
// mark cut off while it was written counts as such): its files, then the
// mark. One left empty goes too; anything else stays.
Status remove_side(const stdfs::path& dir) {
    if (!present(dir)) return {};
    // An abandoned mark means no live install owns the folder, so all of it goes; otherwise only
    // an empty folder can be removed, and remove_dir's failure is returned.
    if (fs::mark_state(dir) == fs::MarkState::Abandoned) return fs::remove_marked_tree(dir);
    if (auto err = fs::remove_dir(dir)) return Error::from_system(err).context("removing " + fs::path_to_utf8(dir));
    return {};
}

void report(const std::string& text) { std::fprintf(stderr, "[pebblehorn] %s\n", text.c_str()); }

} // namespace

Placing::Placing(fs::Staging& staging, stdfs::path game, std::string instance)
    : staging_(staging.dir()), game_(std::move(game)), owner_(&staging) {
    commit_.instance = std::move(instance);
}

Placing::Placing(stdfs::path staging, stdfs::path game, Commit commit)
    : staging_(std::move(staging)), game_(std::move(game)), commit_(std::move(commit)) {
    // Resuming from a record: side folders are rebuilt from the recorded list, without marks, and
    // there is no owner.
    for (const auto& folder : commit_.sides) sides_.push_back({side_dir(folder), {}});
}

Placing::~Placing() {
    // A live install ended by neither commit nor leave clears its side folders and record; if that
    // fails, the staging folder is kept.
    if (owner_ && !left_ && !end()) leave();
}

stdfs::path Placing::at(const PathChange& c) const { return below(game_, c.path); }

stdfs::path Placing::side_dir(const std::string& folder) const {
    // One folder per install inside the target folder, named through side_staging_name from the
    // staging folder's own name.
    return below(game_, folder) / fs::path_from_utf8(side_staging_name(fs::path_to_utf8(staging_.filename())));
}

stdfs::path Placing::staged(const PathChange& c, const std::string& name) const {
    // Staged names live in the side folder of the path's folder for a side change, else in the
    // staging folder: the file index such as "3" or a "replaced-N" name.
    return (c.side ? side_dir(folder_of(c.path)) : staging_) / fs::path_from_utf8(name);
}

Status Placing::add(const stdfs::path& p, long file) {
    const bool in = file >= 0;
    const auto shown = fs::path_to_utf8(p);
    const auto kind = fs::kind_of(p, fs::Follow::No);
    // A folder there is not what an entry's file was: it stays, and the
    // install cannot take its place.
    if (kind == fs::Kind::Dir)
        return Error::from_system(std::make_error_code(std::errc::is_a_directory))
            .context((in ? "placing " : "removing ") + shown);
    // Nothing there and nothing to place: no change.
    if (kind == fs::Kind::None && !in) return {};
    PathChange c;
    c.path = rel_text(p.lexically_relative(game_));
    // A path not below the game folder, or the game folder itself, is refused.
    if (c.path.empty() || c.path.starts_with("..")) return Error("placing " + shown + ": outside the game folder");
    // Anything already there is set aside under a name unique to this Placing.
    if (kind != fs::Kind::None) c.aside = "replaced-" + std::to_string(set_aside_++);
    if (in) {
        // The index is the staged file's name in the staging folder.
        c.from = std::to_string(file);
        PB_TRY_CTX(fs::create_dirs(p.parent_path()), "placing " + shown);
    }
    // A folder on another file system than the staging folder (linked or
    // mounted there) is not reached by a rename from it.
    auto here = fs::mount_of(p.parent_path(), fs::Follow::Yes);
    auto staging = fs::mount_of(staging_, fs::Follow::No);
    // When either mount is unknown, the change is not a side one and a plain rename is tried.
    c.side = here && staging && !(*here == *staging);
    if (c.side) {
        auto folder = folder_of(c.path);
        if (std::find(commit_.sides.begin(), commit_.sides.end(), folder) == commit_.sides.end())
            commit_.sides.push_back(folder);
    }
    commit_.changes.push_back(std::move(c));
    return {};
}

Status Placing::write(bool with_record) const {
    return fs::write_atomic(staging_ / kCommitFile, json::pretty(commit_to_json(commit_, with_record)));
}

Status Placing::stage() {
    // Without side folders nothing needs preparing; the record is first written by commit.
    if (commit_.sides.empty()) return {};
    // Written before the side folders exist, so a start after a cut-off knows which ones to clear.
    PB_TRY(write(false));
    written_ = true;
    kill_point("content-install-prepared");
    for (const auto& folder : commit_.sides) {
        auto dir = side_dir(folder);
        // Fails when the folder exists already.
        if (auto err = fs::create_dir(dir, 0700))
            return Error::from_system(err).context("making " + fs::path_to_utf8(dir));
        sides_.push_back({dir, {}});
        PB_ASSIGN(sides_.back().mark, fs::OwnerMark::make(dir));
    }
    // Only files coming in are copied; a replaced file moves aside within its own folder.
    for (const auto& c : commit_.changes)
        if (c.side && c.from)
            PB_TRY_CTX(copy_staged(staging_ / fs::path_from_utf8(*c.from), staged(c, *c.from)),
                       "placing " + fs::path_to_utf8(at(c)));
    kill_point("content-install-staged");
    return {};
}

Status Placing::move_all() const {
    // Counts moves only to name kill points.
    size_t n = 0;
    auto move = [&](const stdfs::path& from, const stdfs::path& to, bool in) -> Status {
        // Coming in, nothing may be at the path: what was there went out first.
        if (auto err = in ? fs::rename_new(from, to) : fs::rename(from, to))
            return fs::file_error(err).context((in ? "placing " : "removing ") + fs::path_to_utf8(in ? to : from));
        kill_point(fmt::format("content-install-moved-{}", ++n));
        return {};
    };
    // Each step checks what is present, so running this again after a cut-off skips what was done.
    // Example: path mods/a.jar, aside replaced-0, from 2 moves mods/a.jar to replaced-0, then 2 to
    // mods/a.jar.
    for (const auto& c : commit_.changes) {
        // Placed already, and so what it replaced is out of the way.
        if (c.from && !present(staged(c, *c.from))) continue;
        if (c.aside && !present(staged(c, *c.aside)) && present(at(c)))
            PB_TRY(move(at(c), staged(c, *c.aside), false));
        if (c.from) PB_TRY(move(staged(c, *c.from), at(c), true));
    }
    return {};
}

Status Placing::undo_all() const {
    std::optional<Error> first;
    auto back = [&](const stdfs::path& from, const stdfs::path& to, const PathChange& c, const char* what) {
        auto err = fs::rename(from, to);
        if (err && !first) first = Error::from_system(err).context(fs::path_to_utf8(at(c)) + what);
    };
    // Last change first; a failure does not stop the rest, and the first one is returned.
    for (auto it = commit_.changes.rbegin(); it != commit_.changes.rend(); ++it) {
        const auto& c = *it;
        if (c.from && !present(staged(c, *c.from)) && present(at(c)))
            back(at(c), staged(c, *c.from), c, " could not be taken out again");
        if (c.aside && present(staged(c, *c.aside)) && !present(at(c)))
            back(staged(c, *c.aside), at(c), c, " could not be put back");
    }
    if (first) return std::move(*first);
    return {};
}

// Flushes the folder entries of the staging folder, each changed path's folder and the side
// folders; failures are ignored.
void Placing::sync_folders() const {
    std::set<stdfs::path> folders = {staging_};
    for (const auto& c : commit_.changes) folders.insert(at(c).parent_path());
    for (const auto& s : sides_) folders.insert(s.dir);
    for (const auto& f : folders) (void)fs::sync_dir(f);
}

Error Placing::undone(Error failure) {
    auto undo = undo_all();
    // Everything is back: the side folders and record are cleared and the original failure is
    // returned.
    if (undo) {
        (void)end();
        return failure;
    }
    // Files are still out of place: the change stays written down, with the
    // staging folder, for the next start to finish or undo.
    leave();
    return Error(failure.to_string() + "; " + undo.error().to_string());
}

Status Placing::commit(const Instance& record) {
    commit_.record = record;
    // The record is written with the instance's new content before the first move, so a start
    // after a cut-off finishes the same change.
    PB_TRY(write(true));
    written_ = true;
    kill_point("content-install-committed");
    if (auto moved = move_all(); !moved) return undone(std::move(moved).error());
    sync_folders();
    // A save that fails moves the files back, so the list and the files agree.
    if (auto saved = instances::save(record); !saved) return undone(std::move(saved).error());
    kill_point("content-install-saved");
    if (!end()) leave(); // the next start ends it
    return {};
}

void Placing::leave() {
    left_ = true;
    // Releasing the marks lets a later start see the side folders as abandoned.
    for (auto& s : sides_) s.mark = {};
    if (owner_) owner_->keep();
}

bool Placing::end() {
    // Returns whether every side folder and the record are gone.
    bool all = true;
    for (auto& s : sides_) {
        s.mark.unhold(); // Windows removes no file that is open
        if (auto st = remove_side(s.dir); !st) {
            all = false;
            report(st.error().to_string());
        }
    }
    if (!all) return false;
    sides_.clear();
    kill_point("content-install-sides-removed");
    // No record was written: nothing else to remove.
    if (!written_) return true;
    auto err = fs::remove_file(staging_ / kCommitFile);
    // A record already gone counts as removed.
    if (err && err != std::errc::no_such_file_or_directory) return false;
    written_ = false;
    return true;
}

bool Placing::finish() {
    // The record exists on disk, so end must remove it.
    written_ = true;
    if (!commit_.record) return end(); // only prepared: nothing of the instance moved
    auto moved = move_all();
    if (!moved) {
        if (auto undo = undo_all(); !undo) {
            report(fmt::format("the install into {} could not be finished ({}) nor undone ({}); tried again at the next "
                               "start",
                               commit_.instance, moved.error().to_string(), undo.error().to_string()));
            return false;
        }
        report(fmt::format("the install into {} could not be finished and was undone: {}", commit_.instance,
                           moved.error().to_string()));
        return end();
    }
    sync_folders();
    // A failed save leaves the files placed and everything kept; the next start's move_all skips
    // the placed files and saves again.
    if (auto saved = instances::save(*commit_.record); !saved) {
        report(fmt::format("the install into {} could not be finished; tried again at the next start: {}",
                           commit_.instance, saved.error().to_string()));
        return false;
    }
    return end();
}

bool finish_interrupted_install(const stdfs::path& staging) {
    auto text = fs::read_file(staging / kCommitFile);
    // Any other read error keeps the folder.
    if (!text) return text.error().missing(); // cut off before anything was written down: nothing moved
    auto doc = json::parse_strict(*text);
    auto commit = doc ? commit_from_json(*doc) : Result<Commit>(std::move(doc).error());
    // An unreadable record keeps the folder and is reported.
    if (!commit) {
        report(fmt::format("{}: {}", fs::path_to_utf8(staging / kCommitFile), commit.error().to_string()));
        return false;
    }
    // Under the instance's lock, as a live install is.
    auto guard = instances::lock(commit->instance);
    auto dir = instance_dir(commit->instance);
    // An instance whose folder or game folder cannot be resolved gives up the staging folder.
    if (!dir) return true;
    // An instance deleted since took the files with it.
    if (!present(*dir / "instance.json")) return true;
    auto game = instances::game_dir(commit->instance);
    if (!game) return true;
    Placing placing(staging, *game, std::move(*commit));
    return placing.finish();
}

} // namespace pb::modrinth
