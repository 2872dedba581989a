// import_instance: a new instance made from another launcher's game folder.
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "importer/importer.hpp"
#include "modrinth/hashes.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"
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

// The files to copy, each destination relative to the new game folder; what
// could not be read on the way goes to `unreadable`.
FileList collect(const SourceFolder& src, const std::vector<std::string>& include,
                 std::vector<std::string>& unreadable) {
    auto config = config_entries(src);
    FileList files;
    for (auto id : kCategories) {
        if (!includes(include, id)) continue;
        for (const auto& e : category_entries(id, config)) collect_files(src, e, fs::path_from_utf8(e), files, &unreadable);
    }
    return files;
}

// Two files of the source that the new instance's file system takes for one
// (on Windows "mods/Twin.jar" and "mods/twin.jar", from a folder that tells
// them apart) would leave one file in the place of both: such a folder is refused.
Status check_one_file_each(const FileList& files) {
    OneFileEach seen("the folder's files");
    for (const auto& f : files) PB_TRY(seen.add(f.rel, f.rel));
    return {};
}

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

// Lists the copied content in the new record, hashes what nobody identified
// yet and asks the catalogue about it in one request. `game` is the private
// copy of the game folder. Unreadable files and a failed lookup leave entries
// as they are.
void recognise(Instance& inst, const stdfs::path& game) {
    instances::sync_content(inst, game);
    std::vector<ContentEntry*> todo;
    for (auto& e : inst.content)
        if (!e.projectId && e.kind != "datapack") todo.push_back(&e);
    std::vector<stdfs::path> paths;
    for (const auto* e : todo) paths.push_back(game / fs::path_from_utf8(instances::content_folder(e->kind)) / fs::path_from_utf8(e->filename));
    auto digests = hash_files(paths);
    std::vector<std::string> hashes;
    for (size_t i = 0; i < todo.size(); ++i) {
        if (!digests[i]) continue;
        todo[i]->sha512 = *digests[i];
        hashes.push_back(*digests[i]);
    }
    auto known = modrinth::versions_by_hashes(hashes);
    if (!known) return;
    for (auto* e : todo)
        if (auto it = e->sha512 ? known->find(*e->sha512) : known->end(); it != known->end()) apply_version(*e, it->second);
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

std::string imported_reply_json(const Imported& imported) {
    std::string out = instances::instance_reply_json(imported.instance);
    if (imported.unreadable == 0 || out.empty() || out.back() != '}') return out;
    out.pop_back(); // the record's closing brace
    return out + fmt::format(",\"unreadable\":{}}}", imported.unreadable);
}

Result<Imported> import_instance(const ImportRequest& req, Progress& progress) {
    const stdfs::path game_dir = fs::path_from_utf8(req.gameDir);
    if (!is_folder(game_dir)) return Error(fmt::format("Folder not found: {}", req.gameDir));
    // Copying the data root (or a folder around it) would copy the new instance into itself.
    if (holds_data_root(game_dir)) return Error(data_root_refusal(game_dir));
    PB_ASSIGN(auto src, SourceFolder::open(game_dir));
    std::optional<std::string> loader_version;
    if (req.loaderVersion && !req.loaderVersion->empty()) loader_version = req.loaderVersion;
    auto settings = settings::load();
    PB_ASSIGN(auto inst, instances::new_record(req.name, req.gameVersion, req.loader, loader_version,
                                               settings.defaultMemoryMb));

    progress.set_stage("Finding files to copy", 0);
    std::vector<std::string> unreadable;
    auto files = collect(src, req.include, unreadable);
    PB_TRY(check_one_file_each(files));
    // Everything is copied into a private folder beside the instances, and the
    // instance is made from it in one step at the end: none is listed before
    // its files are there, also when the process is cut off.
    PB_ASSIGN(auto staging, install_staging());
    auto staged = instances::staged_game_dir(staging);
    for (auto& f : files) f.dest = staged / f.dest;
    progress.set_stage(fmt::format("Copying {} files", files.size()), files.size());
    auto started = std::chrono::steady_clock::now();
    auto copied = copy_parallel(src, files, progress);
    copied.errors.insert(copied.errors.begin(), unreadable.begin(), unreadable.end());
    auto summary = summary_text(copied, files.size(), std::chrono::steady_clock::now() - started);
    std::fputs(summary.c_str(), stderr);

    progress.set_stage("Recognising mods on Modrinth", 0);
    recognise(inst, staged);
    PB_ASSIGN(inst, instances::publish(std::move(inst), staging));
    return Imported{std::move(inst), copied.errors.size()};
}

} // namespace pb::importer
