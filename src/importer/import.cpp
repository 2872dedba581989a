// import_instance: a new instance made from another launcher's game folder.
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "importer/importer.hpp"
#include "launch/running.hpp"
#include "modrinth/hashes.hpp"
#include "net/net.hpp"
#include "paths/scraps.hpp"
#include "paths/trash.hpp"
#include "platform/sysinfo.hpp"
#include "progress/progress.hpp"
#include "settings/settings.hpp"

namespace pb::importer {
namespace {

// The categories in the order they are copied; "config" lists its entries from the source.
constexpr std::array<std::string_view, 7> kCategories = {"mods",     "config",   "resourcepacks", "shaderpacks",
                                                         "saves",    "options",  "screenshots"};
constexpr std::array<std::string_view, 4> kOptionsFiles = {"options.txt", "optionsof.txt", "optionsshaders.txt",
                                                           "servers.dat"};

bool includes(const std::vector<std::string>& include, std::string_view id) {
    for (const auto& i : include)
        if (i == id) return true;
    return false;
}

std::vector<std::string> category_entries(std::string_view id, const std::vector<std::string>& config) {
    if (id == "config") return config;
    if (id == "options") return {kOptionsFiles.begin(), kOptionsFiles.end()};
    return {std::string(id)};
}

FileList collect(const SourceFolder& src, const std::vector<std::string>& include, const stdfs::path& game) {
    auto config = config_entries(src);
    FileList files;
    for (auto id : kCategories) {
        if (!includes(include, id)) continue;
        for (const auto& e : category_entries(id, config)) collect_files(src, e, game / e, files);
    }
    return files;
}

// What the catalogue said about one hashed file.
struct Recognised {
    std::string sha512;
    const Value* version = nullptr; // null when the catalogue does not know it
};

void apply_version(ContentEntry& e, const Value& v) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        return it != v.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };
    e.projectId = text("project_id");
    e.versionId = text("id");
    e.versionNumber = text("version_number");
    if (auto name = text("name")) e.title = *name;
    auto files = v.find("files");
    if (files == v.end() || !files->is_array()) return;
    for (const auto& f : *files) {
        if (!f.is_object()) continue;
        auto hashes = f.find("hashes");
        if (hashes == f.end() || !hashes->is_object()) continue;
        auto sha512 = hashes->find("sha512");
        if (sha512 == hashes->end() || !sha512->is_string() || sha512->get<std::string>() != *e.sha512) continue;
        auto url = f.find("url");
        auto sha1 = hashes->find("sha1");
        e.downloadUrl = url != f.end() && url->is_string() ? std::optional<std::string>(url->get<std::string>()) : std::nullopt;
        e.sha1 = sha1 != hashes->end() && sha1->is_string() ? std::optional<std::string>(sha1->get<std::string>()) : std::nullopt;
        return;
    }
}

using Key = std::pair<std::string, std::string>; // kind, file name

// Hashes the copied content nobody identified yet, and asks the catalogue about
// them in one request. `made` is the new instance's record and `staged` the
// private copy of its game folder. Unreadable files and a failed lookup leave
// entries as they are.
void recognise(const Instance& made, const stdfs::path& staged, std::map<std::string, Value>& known,
               std::map<Key, Recognised>& found) {
    Instance preview = made;
    instances::sync_content(preview, staged);
    std::vector<const ContentEntry*> todo;
    for (const auto& e : preview.content)
        if (!e.projectId && e.kind != "datapack") todo.push_back(&e);
    std::vector<stdfs::path> paths;
    for (const auto* e : todo) paths.push_back(staged / instances::content_folder(e->kind) / e->filename);
    auto digests = hash_files(paths);
    std::vector<std::string> hashes;
    for (size_t i = 0; i < todo.size(); ++i) {
        if (!digests[i]) continue;
        hashes.push_back(*digests[i]);
        found[{todo[i]->kind, todo[i]->filename}] = {*digests[i], nullptr};
    }
    auto lookup = modrinth::versions_by_hashes(hashes);
    if (lookup) known = std::move(*lookup);
    for (auto& [key, r] : found)
        if (auto it = known.find(r.sha512); it != known.end()) r.version = &it->second;
}

// Moves every entry of `from` to the same name in `to` (both open folders): a
// folder in one rename where `to` has none or an empty one, else entry by
// entry. A file already there is replaced (a link is replaced, never written
// through); something of the other kind there (a folder where a file goes, or
// a file or link where a folder goes) was put there meanwhile and stays.
Status move_entries(const fs::Dir& from, const fs::Dir& to, const std::string& rel) {
    PB_ASSIGN(auto entries, from.list());
    for (const auto& e : entries) {
        auto err = fs::rename_at(from, e.name, to, e.name);
        if (!err) continue;
        if (err == std::errc::not_a_directory || err == std::errc::is_a_directory) continue;
        auto where = rel.empty() ? e.name : rel + "/" + e.name;
        if ((err != std::errc::directory_not_empty && err != std::errc::file_exists) || e.kind != fs::Kind::Dir)
            return Error::from_system(err).context("placing " + where);
        PB_ASSIGN_CTX(auto sub_from, from.open_dir(e.name), "placing " + where);
        PB_ASSIGN_CTX(auto sub_to, to.open_dir(e.name), "placing " + where);
        PB_TRY(move_entries(sub_from, sub_to, where));
    }
    return {};
}

Status move_tree(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::create_directories(to, ec);
    if (ec) return Error::from_system(ec).context("placing the copied files");
    PB_ASSIGN_CTX(auto src, fs::Dir::open(from, fs::Follow::No), "placing the copied files");
    PB_ASSIGN_CTX(auto dst, fs::Dir::open(to, fs::Follow::No), "placing the copied files");
    return move_entries(src, dst, "");
}

// Under the lock a deletion takes too: the finished copy goes into the game
// folder, and the content is saved with what was recognised, only while the
// instance still exists. An instance deleted meanwhile gets nothing and its
// folder does not come back; a failure here takes the half-made instance away
// (unless its game was started meanwhile), so no half import stays.
Result<Instance> place(const std::string& id, const stdfs::path& staged, const std::map<Key, Recognised>& found) {
    auto guard = instances::lock(id);
    PB_ASSIGN(auto inst, instances::load(id));
    auto placed = [&]() -> Result<Instance> {
        PB_ASSIGN(auto game, instances::game_dir(id));
        PB_TRY(move_tree(staged, game));
        PB_TRY(instances::sync_content(inst));
        for (auto& e : inst.content) {
            auto it = found.find({e.kind, e.filename});
            if (it == found.end() || e.projectId || e.kind == "datapack") continue;
            e.sha512 = it->second.sha512;
            if (it->second.version) apply_version(e, *it->second.version);
        }
        PB_TRY(instances::save(inst));
        return inst;
    }();
    if (!placed && !launch::running_contains(id)) (void)trash_instance(id);
    return placed;
}

} // namespace

std::string format_elapsed(std::chrono::nanoseconds d) {
    uint64_t ns = static_cast<uint64_t>(std::max<int64_t>(d.count(), 0));
    // whole units, then the fraction with trailing zeros dropped
    auto render = [](uint64_t whole, uint64_t frac, int digits, const char* unit) {
        std::string f = frac ? fmt::format("{:0{}}", frac, digits) : "";
        while (!f.empty() && f.back() == '0') f.pop_back();
        return fmt::format("{}{}{}{}", whole, f.empty() ? "" : ".", f, unit);
    };
    if (ns >= 1'000'000'000) return render(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return render(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return render(ns / 1'000, ns % 1'000, 3, "µs");
    return fmt::format("{}ns", ns);
}

std::vector<std::optional<std::string>> hash_files(const std::vector<stdfs::path>& files) {
    std::vector<std::optional<std::string>> out(files.size());
    for_each_parallel(files.size(), copy_thread_count(platform::available_cpus()), [&](unsigned, size_t i) {
        if (files[i].empty()) return;
        if (auto sha = net::sha512_hex(files[i])) out[i] = std::move(*sha);
    });
    return out;
}

std::string summary_text(const CopyResult& r, size_t total, std::chrono::nanoseconds elapsed) {
    std::string text = fmt::format("[import] copied {}/{} files in {}\n", r.copied, total, format_elapsed(elapsed));
    for (size_t i = 0; i < r.errors.size() && i < 20; ++i) text += fmt::format("[import] skipped {}\n", r.errors[i]);
    return text;
}

Result<ImportRequest> read_import_request(const Json& v) {
    PB_TRY(json::expect_object(v));
    ImportRequest r;
    PB_ASSIGN(r.gameDir, json::req_string(v, "gameDir"));
    PB_ASSIGN(r.name, json::req_string(v, "name"));
    PB_ASSIGN(r.gameVersion, json::req_string(v, "gameVersion"));
    PB_ASSIGN(r.loader, json::req_string(v, "loader"));
    PB_ASSIGN(r.loaderVersion, json::opt_string(v, "loaderVersion"));
    PB_ASSIGN(r.include, json::req_strings(v, "include"));
    return r;
}

Result<Instance> import_instance(const ImportRequest& req, Progress& progress) {
    if (!is_folder(req.gameDir)) return Error(fmt::format("Folder not found: {}", req.gameDir));
    // Copying the data root (or a folder around it) would copy the new instance into itself.
    if (holds_data_root(req.gameDir)) return Error(data_root_refusal(req.gameDir));
    PB_ASSIGN(auto src, SourceFolder::open(req.gameDir));
    std::optional<std::string> loader_version;
    if (req.loaderVersion && !req.loaderVersion->empty()) loader_version = req.loaderVersion;
    auto settings = settings::load();
    // Everything is copied into a private folder beside the instances first and
    // placed at the end: made before the instance, so a failure to make it
    // leaves no instance either.
    PB_ASSIGN(auto staging, install_staging());
    const auto& staged = staging.dir();
    PB_ASSIGN(auto inst, instances::create(req.name, req.gameVersion, req.loader, loader_version,
                                           settings.defaultMemoryMb));

    progress.set_stage("Finding files to copy", 0);
    auto files = collect(src, req.include, staged);
    progress.set_stage(fmt::format("Copying {} files", files.size()), files.size());
    auto started = std::chrono::steady_clock::now();
    auto copied = copy_parallel(src, files, progress);
    auto summary = summary_text(copied, files.size(), std::chrono::steady_clock::now() - started);
    std::fputs(summary.c_str(), stderr);

    progress.set_stage("Recognising mods on Modrinth", 0);
    std::map<std::string, Value> known;
    std::map<Key, Recognised> found;
    recognise(inst, staged, known, found);
    return place(inst.id, staged, found);
}

} // namespace pb::importer
