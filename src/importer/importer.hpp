#pragma once
// Bringing another launcher's game folder over: the scan that describes the
// game folders found on disk, and the import that copies one into a new
// instance. The scan only reads; the import only reads the source.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"

namespace pb {
class Progress;
}

namespace pb::importer {

namespace stdfs = std::filesystem;

// ---- detection (detect.cpp) -------------------------------------------------------
// The game version and loader a folder was set up for. Default: vanilla, no versions.
struct Detection {
    std::string loader = "vanilla"; // one of the five loader ids
    std::optional<std::string> gameVersion;
    std::optional<std::string> loaderVersion;
};

// From a version id and its description versions/<id>/<id>.json (when a versions
// folder is given): the libraries first, then the id's own text.
Detection detect_from_version_json(std::string_view id, const std::optional<stdfs::path>& versions);
// From a Prism/MultiMC mmc-pack.json.
Detection detect_from_mmc_pack(const stdfs::path& file);
// From a CurseForge minecraftinstance.json.
Detection detect_from_curseforge(const stdfs::path& file);
// From a Modrinth App profile folder's profile.json, else from the folder's name.
Detection detect_from_modrinth_profile(const stdfs::path& profile, std::string_view entry_name);

// ---- candidates (candidate.cpp) ---------------------------------------------------
struct ImportCandidate {
    std::string launcher;
    std::string name;
    std::string gameDir;
    std::optional<std::string> gameVersion;
    std::string loader;
    std::optional<std::string> loaderVersion;
    uint64_t mods = 0;
    uint64_t resourcepacks = 0;
    uint64_t worlds = 0;
    bool hasConfig = false;
};
Json candidate_to_json(const ImportCandidate& c);

// Entries of a folder whose lower-cased name ends with `ending` (files and
// folders alike); without an ending, the entries that are folders (links
// followed). A folder that cannot be listed counts 0.
uint64_t count_entries(const stdfs::path& folder, std::optional<std::string_view> ending);
// The candidate for game folder F, or none when F is not a folder, holds
// nothing to import (no config folder, options.txt, mod, resource pack or
// world), or is or holds the launcher's own data root.
std::optional<ImportCandidate> make_candidate(std::string_view label, std::string name, const stdfs::path& game_dir,
                                              Detection detection);
// True when `folder` is the data root or one of its ancestors (links resolved).
bool holds_data_root(const stdfs::path& folder);
// A-Z lowered, every other byte kept. Enough for every name test here: the
// words compared are ASCII, and no character outside ASCII lower-cases to one
// of their letters, so the result is the same as full Unicode lower-casing.
std::string ascii_lower(std::string_view s);
// Whether the path is a folder (links followed).
bool is_folder(const stdfs::path& p);
// A path's bytes as text, with U+FFFD for what is not UTF-8.
std::string path_text(const stdfs::path& p);

// One folder the player picked. Fails with "That folder has no mods, worlds,
// resource packs or settings to import", or the data-root refusal.
Result<ImportCandidate> import_scan_folder(const stdfs::path& root);
std::string data_root_refusal(const stdfs::path& folder);

// ---- sources (sources.cpp) --------------------------------------------------------
// Where the other launchers keep their data on this machine, each list in scan
// order. A source whose base folder cannot be resolved has an empty list.
struct LauncherFolders {
    std::vector<stdfs::path> official;   // game folders (.minecraft)
    std::vector<stdfs::path> tlauncher;  // TLauncher game folders (holding home/ and versions/)
    std::vector<stdfs::path> fernbrook;  // Fernbrook data folders (instances/, versions/)
    std::vector<stdfs::path> prism;      // Prism Launcher, then MultiMC instance folders
    std::vector<stdfs::path> curseforge; // CurseForge instance folders
    std::vector<stdfs::path> modrinth;   // Modrinth App profile folders
};
// This machine's: on Windows windows_launcher_folders of the roaming
// application-data and profile known folders.
LauncherFolders launcher_folders();
// The Windows places below `roaming` (RoamingAppData) and `profile`; the
// sources below a base that cannot be resolved are left out, never looked for
// in the working folder.
LauncherFolders windows_launcher_folders(const std::optional<stdfs::path>& roaming,
                                         const std::optional<stdfs::path>& profile);
std::vector<ImportCandidate> scan(const LauncherFolders& folders);
// scan(launcher_folders()).
std::vector<ImportCandidate> import_scan();

// ---- import (collect.cpp, copy.cpp, import.cpp) ----------------------------------------
struct ImportRequest {
    std::string gameDir;
    std::string name;
    std::string gameVersion;
    std::string loader;
    std::optional<std::string> loaderVersion;
    std::vector<std::string> include;
};
Result<ImportRequest> read_import_request(const Json& v);

// The source game folder, held open: every file below it is opened relative to
// it, never through a symbolic link.
class SourceFolder {
public:
    static Result<SourceFolder> open(const stdfs::path& path);
    SourceFolder(SourceFolder&&) noexcept = default;
    SourceFolder& operator=(SourceFolder&&) = delete;
    const stdfs::path& path() const { return path_; }
    const fs::Dir& dir() const { return dir_; }
    fs::NativeHandle fd() const { return dir_.fd().get(); }

private:
    SourceFolder(stdfs::path p, fs::Dir dir) : path_(std::move(p)), dir_(std::move(dir)) {}
    stdfs::path path_;
    fs::Dir dir_;
};

// One file to copy: its path below the source folder and its destination.
struct FileCopy {
    std::string rel;
    stdfs::path dest;
};
using FileList = std::vector<FileCopy>;

// Top-level entries of the source that belong to the "config" category, as listed.
std::vector<std::string> config_entries(const SourceFolder& src);
// Appends every regular file below src/rel to `out`, with its destination
// below `dest`. Links, FIFOs, sockets and devices add nothing; "session.lock"
// and "logs" are left out at every depth; a destination that exists is kept.
// `rel` is one top-level entry name of the source. A relative `dest` lies in
// a folder that is not made yet: no destination is looked up then. A folder that cannot be
// read adds what was listed before the failure and, when `unreadable` is
// given, appends "{source path}: {system error}" to it.
void collect_files(const SourceFolder& src, const std::string& rel, const stdfs::path& dest, FileList& out,
                   std::vector<std::string>* unreadable = nullptr);

struct CopyResult {
    uint64_t copied = 0;
    std::vector<std::string> errors; // "{source path}: {system error}"
};
// The processor count clamped to 2..12; 4 when it is unknown (0).
unsigned copy_thread_count(uint64_t cpus);
// Runs fn(worker, i) for every i below n on `threads` threads that take the
// next index from one shared counter; returns when every thread has ended.
void for_each_parallel(size_t n, unsigned threads, const std::function<void(unsigned, size_t)>& fn);
// Copies the list on `threads` threads (copy_thread_count of this machine by
// default), one Progress::tick per file.
CopyResult copy_parallel(const SourceFolder& src, const FileList& files, Progress& progress, unsigned threads = 0);
// Opens src/rel for reading (non-blocking) without following any link on the
// way (the file layer's, named here for the copy phase).
using fs::open_beneath;
using fs::open_beneath_by_parts;

// "1.5s", "2s", "840.25ms", "12µs", "7ns".
std::string format_elapsed(std::chrono::nanoseconds d);
// The standard-error lines after a copy: "[import] copied {}/{} files in {}",
// then "[import] skipped {}" for each of the first 20 errors.
std::string summary_text(const CopyResult& r, size_t total, std::chrono::nanoseconds elapsed);

// The SHA-512 of each file (none for an empty path or an unreadable file),
// read on the copy's threads, in the order given.
std::vector<std::optional<std::string>> hash_files(const std::vector<stdfs::path>& files);

// What an import made: the new instance, and how many files and folders of
// the source could not be read and were left out (each named on standard
// error, the first 20 of them).
struct Imported {
    Instance instance;
    uint64_t unreadable = 0;
};
// The reply of import_instance: the instance as every command replies one,
// with "unreadable" added when something was left out.
std::string imported_reply_json(const Imported& imported);

// The whole import under `progress`. Nothing is listed before the copy is
// complete: the instance is made from its finished private copy in one step.
Result<Imported> import_instance(const ImportRequest& req, Progress& progress);

} // namespace pb::importer
