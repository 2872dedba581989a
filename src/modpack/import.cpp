// A pack file into a new or a rebuilt instance. Everything the pack asks for is
// checked first (index, loader fields, every file path, address and hash, every
// override name and the unpacked size). The files are fetched and unpacked into
// a private folder beside the instances. A new instance is made from that
// folder in one step once everything is there, so no half-made pack instance is
// ever listed, also when the process is cut off. For an existing instance the
// files are placed under its lock, only while it still exists: an instance
// deleted meanwhile gets nothing, and its old pack files go only then, all
// of them or none: a file that cannot go fails the update with the instance
// as it was. That change is written down whole before it begins, so a
// process cut off in the middle of it leaves the next start to undo it or
// finish it.
#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/kill_point.hpp"
#include "instances/instance.hpp"
#include "modpack/archive.hpp"
#include "modpack/index.hpp"
#include "modpack/modpack.hpp"
#include "modrinth/api.hpp"
#include "modrinth/hashes.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"
#include "progress/progress.hpp"
#include "settings/settings.hpp"

namespace pb::modpack {

namespace {

// One pack file to fetch: its place below the game folder and, for a file
// directly inside a content folder, the entry it becomes.
struct PlannedFile {
    std::string shown; // the path as the pack writes it
    stdfs::path rel;
    net::DownloadJob job;
    std::optional<ContentEntry> entry;
};

// One archive entry to unpack below the game folder.
struct PlannedOverride {
    uint64_t index;
    stdfs::path rel;
    std::string shown; // the archive's name of the entry
};

struct Plan {
    Index index;
    LoaderChoice loader;
    std::vector<PlannedFile> files;
    std::vector<PlannedOverride> overrides;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The kind of entry a pack path makes: only a file directly inside "mods/",
// "resourcepacks/" or "shaderpacks/" (prefixes matched byte for byte).
std::optional<std::string> content_kind(std::string_view raw, const stdfs::path& rel) {
    static constexpr std::pair<std::string_view, const char*> PREFIXES[] = {
        {"mods/", "mod"}, {"resourcepacks/", "resourcepack"}, {"shaderpacks/", "shader"}};
    for (const auto& [prefix, kind] : PREFIXES) {
        if (!starts_with(raw, prefix)) continue;
        if (std::distance(rel.begin(), rel.end()) != 2) return std::nullopt; // nested: a plain file
        return std::string(kind);
    }
    return std::nullopt;
}

std::optional<std::string> hash(const PackFile& f, const char* key) {
    auto it = f.hashes.find(key);
    if (it == f.hashes.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

ContentEntry pack_entry(const std::string& kind, const stdfs::path& rel, const PackFile& f, const std::string& url) {
    ContentEntry e;
    e.kind = kind;
    e.filename = fs::path_to_utf8(rel.filename());
    e.title = e.filename;
    e.size = f.fileSize;
    e.sha1 = hash(f, "sha1");
    e.sha512 = hash(f, "sha512");
    e.downloadUrl = url;
    e.fromPack = true;
    e.enabled = true;
    return e;
}

Result<std::vector<PlannedFile>> plan_files(const Index& index) {
    std::vector<PlannedFile> out;
    std::set<std::string> seen;
    for (const auto& f : index.files) {
        if (client_unsupported(f)) continue;
        PB_ASSIGN(stdfs::path rel, safe_join(stdfs::path(), f.path));
        const std::string* url = nullptr;
        for (const auto& d : f.downloads)
            if (is_allowed_download(d)) {
                url = &d;
                break;
            }
        if (!url) return Error(fmt::format("{} has no download from an allowed host", f.path));
        // An empty digest would download the file unverified: it counts as absent.
        auto sha1 = hash(f, "sha1"), sha512 = hash(f, "sha512");
        if (!sha1 && !sha512) return Error(fmt::format("{} has no hash; refusing to install unverified file", f.path));
        if (!seen.insert(fs::path_to_utf8(rel)).second) continue; // one path, fetched once
        PlannedFile p;
        p.shown = f.path;
        p.rel = rel;
        p.job = net::DownloadJob(*url, rel);
        if (f.fileSize != 0) p.job.size = f.fileSize;
        p.job.with_sha512(sha512).with_sha1(sha1);
        if (auto kind = content_kind(f.path, rel)) p.entry = pack_entry(*kind, rel, f, *url);
        out.push_back(std::move(p));
    }
    return out;
}

Result<std::vector<PlannedOverride>> plan_overrides(const Archive& archive, const Limits& limits) {
    std::vector<PlannedOverride> out;
    uint64_t total = 0;
    for (std::string_view prefix : {"overrides/", "client-overrides/"}) {
        for (uint64_t i = 0; i < archive.entries(); ++i) {
            std::string name = archive.name(i);
            if (!starts_with(name, prefix) || name.size() == prefix.size()) continue;
            if (name.back() == '/' || name.back() == '\\') continue; // a folder entry
            PB_ASSIGN(stdfs::path rel, safe_join(stdfs::path(), std::string_view(name).substr(prefix.size())));
            total += archive.declared_size(i);
            if (total > limits.max_unpacked_bytes) return Error(unpack_cap_message(limits.max_unpacked_bytes));
            out.push_back({i, std::move(rel), std::move(name)});
        }
    }
    return out;
}

// A path below the game folder as text, with "/" between its parts.
std::string rel_text(const stdfs::path& rel) {
    auto text = fs::path_to_utf8(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Two different paths of the pack that the file system takes for one file
// (on Windows "mods/Twin.jar" and "mods/twin.jar") would leave one file in
// the place of both: such a pack is refused. One path written again is one
// file, as before: fetched once, and an override replaces a fetched file.
Status check_one_file_each(const Plan& p) {
    OneFileEach seen("the pack's files");
    for (const auto& f : p.files) PB_TRY(seen.add(rel_text(f.rel), f.shown));
    for (const auto& o : p.overrides) PB_TRY(seen.add(rel_text(o.rel), o.shown));
    return {};
}

Result<Plan> plan(Archive& archive, bool new_instance, const Limits& limits) {
    Plan p;
    PB_ASSIGN(std::string text, archive.read_index());
    PB_ASSIGN(p.index, read_index(text));
    PB_TRY(check_format(p.index));
    PB_ASSIGN(p.loader, choose_loader(p.index.dependencies));
    if (new_instance) PB_TRY(instances::validate_name(p.index.name));
    // These become folder names and address parts, also for a rebuilt instance.
    PB_TRY(instances::check_game_version(p.loader.gameVersion));
    PB_TRY(instances::check_loader_version(p.loader.loaderVersion));
    PB_ASSIGN(p.files, plan_files(p.index));
    PB_ASSIGN(p.overrides, plan_overrides(archive, limits));
    PB_TRY(check_one_file_each(p));
    return p;
}

// An existing instance rebuilt from a pack: decided whole before anything of
// the instance changes, then carried out. The files it replaces or removes
// are first moved into the install's staging folder ("replaced-<i>", by a
// rename, which takes a file marked read-only too and which the system
// refuses for a file another program holds), so a file that cannot go fails
// the update with the instance as it was. What the update is, and how far it
// got, is written into the staging folder before the first move: cut off
// before its commit, the next start puts back what was moved; cut off after
// it, the next start finishes it. The instance thus ends at the old version
// or the new one, never between two.
struct Update {
    std::string id;
    std::vector<std::string> remove; // the old pack files (and their ".disabled" twins), below the game folder
    std::vector<std::string> place;  // the staged files, below the game folder
    std::vector<std::string> aside;  // the files moved out of the way first, below the game folder, as "replaced-<i>"
    bool committed = false;          // every file in `aside` is out of the way: from here on the update is finished
    Instance record;                 // before the content rescan
};

constexpr const char* kUpdateFile = "pack-update.json";

Json update_to_json(const Update& u) {
    Json j = Json::object();
    j["instance"] = u.id;
    j["remove"] = u.remove;
    j["place"] = u.place;
    j["aside"] = u.aside;
    j["committed"] = u.committed;
    j["record"] = instances::instance_to_json(u.record);
    return j;
}

bool text_list(const Json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_array()) return false;
    return std::all_of(j[key].begin(), j[key].end(), [](const Json& rel) { return rel.is_string(); });
}

Result<Update> update_from_json(const Json& j) {
    if (!j.is_object() || !j.contains("instance") || !j["instance"].is_string() || !text_list(j, "remove") ||
        !text_list(j, "place") || !j.contains("record"))
        return Error("not a pack update");
    // An update written by a version that moved nothing aside was committed as it was written.
    if ((j.contains("aside") && !text_list(j, "aside")) || (j.contains("committed") && !j["committed"].is_boolean()))
        return Error("not a pack update");
    Update u;
    u.id = j["instance"].get<std::string>();
    u.remove = j["remove"].get<std::vector<std::string>>();
    u.place = j["place"].get<std::vector<std::string>>();
    if (j.contains("aside")) u.aside = j["aside"].get<std::vector<std::string>>();
    u.committed = !j.contains("committed") || j["committed"].get<bool>();
    PB_ASSIGN(u.record, instances::instance_from_json(j["record"]));
    u.record.id = u.id;
    return u;
}

Status write_update(const stdfs::path& staging, const Update& u) {
    return fs::write_atomic(staging / kUpdateFile, json::pretty(update_to_json(u)), ".json.tmp");
}

stdfs::path replaced(const stdfs::path& staging, size_t i) { return staging / ("replaced-" + std::to_string(i)); }

// Whether something the update moves out of the way is at `p`: a file or a
// link. A folder there is not what a pack file was: it stays.
bool movable(const stdfs::path& p) {
    const auto kind = fs::kind_of(p, fs::Follow::No);
    return kind != fs::Kind::None && kind != fs::Kind::Dir;
}

// The update of `inst` (loaded, under its lock) to the pack's loader fields
// and entries: its old pack files go, and so does what is in the way of a
// staged file.
Update plan_update(Instance inst, const stdfs::path& game, const LoaderChoice& loader,
                   const std::set<stdfs::path>& rels) {
    Update u;
    u.id = inst.id;
    std::set<std::string> placed;
    for (const auto& rel : rels) placed.insert(rel_text(rel));
    u.place.assign(placed.begin(), placed.end());
    for (const auto& e : inst.content) {
        if (!e.fromPack) continue;
        auto p = instances::content_path(inst.id, e);
        if (!p) continue;
        for (const auto& file : {*p, instances::disabled_twin(*p)}) {
            auto rel = rel_text(file.lexically_relative(game));
            if (!placed.count(rel)) u.remove.push_back(rel);
        }
    }
    for (const auto* list : {&u.remove, &u.place})
        for (const auto& rel : *list)
            if (movable(game / fs::path_from_utf8(rel))) u.aside.push_back(rel);
    std::erase_if(inst.content, [](const ContentEntry& e) { return e.fromPack; });
    if (inst.gameVersion != loader.gameVersion || inst.loader != loader.loader ||
        inst.loaderVersion != loader.loaderVersion)
        inst.versionId.reset();
    inst.gameVersion = loader.gameVersion;
    inst.loader = loader.loader;
    inst.loaderVersion = loader.loaderVersion;
    u.record = std::move(inst);
    return u;
}

// Moves what the update replaces or removes into the staging folder, in the
// order written down. A file gone meanwhile has nothing to move; one that
// cannot go answers "removing <path>" over the reason.
Status set_aside(const stdfs::path& staging, const Update& u) {
    PB_ASSIGN(stdfs::path game, instances::game_dir(u.id));
    bool first = true;
    for (size_t i = 0; i < u.aside.size(); ++i) {
        PB_ASSIGN(stdfs::path file, safe_join(game, u.aside[i]));
        if (!movable(file)) continue;
        if (auto err = fs::rename(file, replaced(staging, i)); err && err != std::errc::no_such_file_or_directory)
            return fs::file_error(err).context("removing " + fs::path_to_utf8(file));
        if (std::exchange(first, false)) kill_point("pack-update-set-aside-one");
    }
    return {};
}

// Takes back what the update placed and puts back what it moved aside, last
// first: the instance's files as they were before it. Each step can be taken
// again after a cut: a placed file is one whose staged name is gone, a file
// moved aside one whose "replaced-<i>" is there. Keeps going past a step that
// fails and answers the first.
Status undo(const stdfs::path& staging, const Update& u) {
    PB_ASSIGN(stdfs::path game, instances::game_dir(u.id));
    const auto staged_game = staging / ".minecraft";
    std::optional<Error> first;
    auto failed = [&](const std::error_code& err, const stdfs::path& p, const char* what) {
        if (!first) first = fs::file_error(err).context(fs::path_to_utf8(p) + what);
    };
    for (auto rel = u.place.rbegin(); rel != u.place.rend(); ++rel) {
        auto from = safe_join(staged_game, *rel), dest = safe_join(game, *rel);
        if (!from || !dest || fs::kind_of(*from, fs::Follow::No) != fs::Kind::None || !movable(*dest)) continue;
        if (auto err = fs::rename(*dest, *from)) failed(err, *dest, " could not be taken out again");
    }
    for (size_t i = u.aside.size(); i-- > 0;) {
        auto dest = safe_join(game, u.aside[i]);
        if (!dest || fs::kind_of(replaced(staging, i), fs::Follow::No) == fs::Kind::None) continue;
        (void)fs::create_dirs(dest->parent_path());
        if (auto err = fs::rename(replaced(staging, i), *dest)) failed(err, *dest, " could not be put back");
        kill_point("pack-update-put-back-one");
    }
    if (first) return std::move(*first);
    return {};
}

// Carries out a committed update from the staging folder `staging`. Each step
// can be taken again after a cut: a file already placed is passed over, and
// nothing removed is ever one of the placed files.
Result<Instance> carry_out(const stdfs::path& staging, const Update& u) {
    PB_ASSIGN(stdfs::path game, instances::game_dir(u.id));
    // Moved aside before the commit; what an update written by an earlier
    // version left goes here.
    for (const auto& rel : u.remove) {
        auto file = safe_join(game, rel);
        if (file) (void)fs::remove_file(*file, fs::ReadOnly::Goes);
    }
    auto staged_game = staging / ".minecraft";
    bool first = true;
    for (const auto& rel : u.place) {
        PB_ASSIGN(stdfs::path from, safe_join(staged_game, rel));
        PB_ASSIGN(stdfs::path dest, safe_join(game, rel));
        if (fs::kind_of(from, fs::Follow::No) == fs::Kind::None) continue; // placed before a cut
        PB_TRY(fs::create_dirs(dest.parent_path()));
        if (auto err = fs::rename(from, dest)) return fs::file_error(err).context("placing " + rel);
        if (std::exchange(first, false)) kill_point("pack-update-placed-one");
    }
    kill_point("pack-update-placed");
    Instance inst = u.record;
    PB_TRY(instances::sync_content(inst));
    PB_TRY(instances::save(inst));
    kill_point("pack-update-saved");
    (void)fs::remove_file(staging / kUpdateFile);
    return inst;
}

// An update that failed part way brought back to where the instance was: no
// longer committed (written first, so that a cut while it is undone leaves
// the rest to the next start), then undone. Answers `failure`, with what
// could not be put back; the staging folder then stays for the next start
// (`keep`), holding what is not back in its place.
Error roll_back(const stdfs::path& staging, Update& u, Error failure, const std::function<void()>& keep) {
    if (u.committed) {
        u.committed = false;
        if (auto st = write_update(staging, u); !st) {
            keep(); // still committed as written: the next start finishes it
            return Error(failure.to_string() + "; the update is finished at the next start");
        }
    }
    if (auto st = undo(staging, u); !st) {
        keep();
        return Error(failure.to_string() + "; " + st.error().to_string());
    }
    (void)fs::remove_file(staging / kUpdateFile);
    return failure;
}

// Carries out `u` in the staging folder `staging`, all or nothing (see Update).
Result<Instance> apply_update(const stdfs::path& staging, Update u, const std::function<void()>& keep) {
    PB_TRY(write_update(staging, u));
    kill_point("pack-update-written");
    if (auto st = set_aside(staging, u); !st) return roll_back(staging, u, std::move(st).error(), keep);
    u.committed = true;
    if (auto st = write_update(staging, u); !st) {
        u.committed = false; // the file still says so
        return roll_back(staging, u, std::move(st).error(), keep);
    }
    kill_point("pack-update-committed");
    auto done = carry_out(staging, u);
    if (!done) return roll_back(staging, u, std::move(done).error(), keep);
    return done;
}

// The instance the pack goes into: the existing one's id, or the record of a
// new one (not on disk until its files are all there).
using Target = std::variant<std::string, Instance>;
Result<Target> target(const Plan& p, const std::optional<std::string>& existing) {
    if (existing) {
        PB_ASSIGN(Instance inst, instances::load(*existing));
        return Target(inst.id);
    }
    auto s = settings::load();
    PB_ASSIGN(Instance made, instances::new_record(p.index.name, p.loader.gameVersion, p.loader.loader,
                                                   p.loader.loaderVersion, s.defaultMemoryMb));
    return Target(std::move(made));
}

// The pack's files at their places below the game folder, in the install's
// private folder beside the instances until they are placed.
class Staged {
public:
    Status make() {
        PB_ASSIGN(dir_, install_staging());
        return {};
    }
    stdfs::path at(const stdfs::path& rel) const { return game() / rel; }
    stdfs::path game() const { return instances::staged_game_dir(dir_); }
    fs::Staging& folder() { return dir_; }

    // Stages the regular file already at rel below `game` as a second name of
    // it (no bytes copied). The download batch then checks it like any file
    // already present: bytes and hash in place, nothing is fetched; anything
    // else is downloaded and replaces the staged name, never written through.
    // A link, a folder or a file on another file system is simply fetched.
    void adopt(const stdfs::path& rel, const stdfs::path& game) const {
        stdfs::path src = game / rel, dest = at(rel);
        if (fs::kind_of(src, fs::Follow::No) != fs::Kind::File) return;
        if (!fs::create_dirs(dest.parent_path()) || fs::hard_link(src, dest)) return;
        // Swapped for a link meanwhile: the new name is the link itself, not its target.
        if (fs::kind_of(dest, fs::Follow::No) != fs::Kind::File) (void)fs::remove_file(dest);
    }

private:
    fs::Staging dir_;
};

// Catalogue names for the new entries; a failed lookup leaves them as they are.
void recognise(std::vector<ContentEntry>& entries) {
    auto hashes = new_entry_hashes(entries);
    if (hashes.empty()) return;
    auto found = modrinth::versions_by_hashes(hashes);
    if (!found) return;
    for (auto& e : entries) {
        if (!e.sha512) continue;
        auto it = found->find(*e.sha512);
        if (it == found->end()) continue;
        const Value& v = it->second;
        e.projectId = modrinth::text_member(v, "project_id");
        e.versionId = modrinth::text_member(v, "id");
        e.versionNumber = modrinth::text_member(v, "version_number");
        if (auto name = modrinth::text_member(v, "name")) e.title = *name;
    }
}

void merge(Instance& inst, std::vector<ContentEntry> entries) {
    // By the names' keys: an entry whose name is the same file takes the pack's place too.
    std::set<std::pair<std::string, std::string>> names;
    for (const auto& e : entries) names.emplace(e.kind, fs::name_key(e.filename));
    std::erase_if(inst.content,
                  [&](const ContentEntry& e) { return names.count({e.kind, fs::name_key(e.filename)}) > 0; });
    for (auto& e : entries) inst.content.push_back(std::move(e));
}

} // namespace

Result<Instance> import_mrpack(const stdfs::path& path, const std::optional<std::string>& existing,
                               const std::optional<PackSource>& pack, Progress& progress, const Limits& limits,
                               const std::function<void(Instance&)>& dress) {
    progress.set_stage("Reading modpack", 0);
    PB_ASSIGN(Archive archive, Archive::open(path, limits));
    PB_ASSIGN(Plan p, plan(archive, !existing, limits));
    PB_ASSIGN(Target into, target(p, existing));

    Staged staged;
    PB_TRY(staged.make());
    std::optional<stdfs::path> old_game;
    if (const auto* rebuilt = std::get_if<std::string>(&into))
        if (auto g = instances::game_dir(*rebuilt)) old_game = *g;
    std::set<stdfs::path> rels;
    std::vector<net::DownloadJob> jobs;
    std::vector<ContentEntry> entries;
    for (auto& f : p.files) {
        if (old_game) staged.adopt(f.rel, *old_game);
        f.job.dest = fs::path_to_utf8(staged.at(f.rel));
        rels.insert(f.rel);
        jobs.push_back(std::move(f.job));
        if (f.entry) entries.push_back(std::move(*f.entry));
    }
    PB_TRY(net::download_all(progress, "Downloading modpack files", std::move(jobs), true));

    progress.set_stage("Applying configuration overrides", 0);
    uint64_t budget = limits.max_unpacked_bytes;
    for (const auto& o : p.overrides) {
        PB_TRY(archive.extract(o.index, staged.at(o.rel), budget));
        rels.insert(o.rel);
    }
    recognise(entries);
    auto source = pack ? *pack : PackSource{std::nullopt, std::nullopt, p.index.name, p.index.versionId, std::nullopt};

    if (auto* fresh = std::get_if<Instance>(&into)) {
        merge(*fresh, std::move(entries));
        fresh->pack = std::move(source);
        instances::sync_content(*fresh, staged.game());
        return instances::publish(std::move(*fresh), staged.folder(), dress);
    }
    // Under the lock a deletion takes too: an instance deleted meanwhile is not
    // found here and gets nothing, and none can go while the files land.
    const auto& id = std::get<std::string>(into);
    auto guard = instances::lock(id);
    PB_ASSIGN(Instance inst, instances::load(id));
    PB_ASSIGN(stdfs::path game, instances::game_dir(inst.id));
    Update u = plan_update(std::move(inst), game, p.loader, rels);
    merge(u.record, std::move(entries));
    u.record.pack = std::move(source);
    return apply_update(staged.folder().dir(), std::move(u), [&] { staged.folder().keep(); });
}

bool finish_interrupted_update(const stdfs::path& staging) {
    auto text = fs::read_file(staging / kUpdateFile);
    if (!text) return true; // cut off before anything was moved: the instance was not touched
    auto doc = json::parse_strict(*text);
    if (!doc) return true;
    auto u = update_from_json(*doc);
    if (!u || !instances::load(u->id)) return true; // an instance deleted since is left alone
    Status done;
    if (!u->committed) done = undo(staging, *u);
    else if (auto placed = carry_out(staging, *u); !placed) done = roll_back(staging, *u, std::move(placed).error(), [] {});
    if (done) return true;
    // What could not be put back is still in the staging folder: it stays,
    // for the next start to try again.
    std::fprintf(stderr, "[pebblehorn] finishing the pack update of %s: %s\n", u->id.c_str(),
                 done.error().to_string().c_str());
    return false;
}

} // namespace pb::modpack
