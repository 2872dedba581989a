// A pack file into a new or a rebuilt instance. Everything the pack asks for is
// checked first (index, loader fields, every file path, address and hash, every
// override name and the unpacked size). The files are fetched and unpacked into
// a private folder beside the instances. A new instance is made from that
// folder in one step once everything is there, so no half-made pack instance is
// ever listed, also when the process is cut off. For an existing instance the
// files are placed under its lock, only while it still exists: an instance
// deleted meanwhile gets nothing, and its old pack files go only then.
#include <set>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "core/fs.hpp"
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
    stdfs::path rel;
    net::DownloadJob job;
    std::optional<ContentEntry> entry;
};

// One archive entry to unpack below the game folder.
struct PlannedOverride {
    uint64_t index;
    stdfs::path rel;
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
            out.push_back({i, std::move(rel)});
        }
    }
    return out;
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
    return p;
}

// An existing instance loses its old pack files and takes the pack's loader fields.
Result<Instance> rebuild(const std::string& id, const LoaderChoice& loader) {
    PB_ASSIGN(Instance inst, instances::load(id));
    for (const auto& e : inst.content) {
        if (!e.fromPack) continue;
        auto p = instances::content_path(inst.id, e);
        if (!p) continue;
        (void)instances::remove_file_at(*p);
        (void)instances::remove_file_at(instances::disabled_twin(*p));
    }
    std::erase_if(inst.content, [](const ContentEntry& e) { return e.fromPack; });
    if (inst.gameVersion != loader.gameVersion || inst.loader != loader.loader ||
        inst.loaderVersion != loader.loaderVersion)
        inst.versionId.reset();
    inst.gameVersion = loader.gameVersion;
    inst.loader = loader.loader;
    inst.loaderVersion = loader.loaderVersion;
    return inst;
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
        std::error_code ec;
        stdfs::create_directories(dest.parent_path(), ec);
        if (ec) return;
        stdfs::create_hard_link(src, dest, ec);
        if (ec) return;
        // Swapped for a link meanwhile: the new name is the link itself, not its target.
        if (fs::kind_of(dest, fs::Follow::No) != fs::Kind::File) stdfs::remove(dest, ec);
    }

    // Moves every staged file to the same place below `game`; a file or a link
    // already there is replaced, never written through.
    Status place(const std::set<stdfs::path>& rels, const stdfs::path& game) const {
        for (const auto& rel : rels) {
            std::error_code ec;
            stdfs::path dest = game / rel;
            stdfs::create_directories(dest.parent_path(), ec);
            if (ec) return Error::from_system(ec);
            stdfs::rename(at(rel), dest, ec);
            if (ec) return Error::from_system(ec).context("placing " + fs::path_to_utf8(rel));
        }
        return {};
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
    std::set<std::pair<std::string, std::string>> names;
    for (const auto& e : entries) names.emplace(e.kind, e.filename);
    std::erase_if(inst.content, [&](const ContentEntry& e) { return names.count({e.kind, e.filename}) > 0; });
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
    PB_ASSIGN(Instance inst, rebuild(id, p.loader));
    PB_ASSIGN(stdfs::path game, instances::game_dir(inst.id));
    PB_TRY(staged.place(rels, game));
    merge(inst, std::move(entries));
    inst.pack = std::move(source);
    PB_TRY(instances::sync_content(inst));
    PB_TRY(instances::save(inst));
    return inst;
}

} // namespace pb::modpack
