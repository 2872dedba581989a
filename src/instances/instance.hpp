#pragma once
// The instance record (instance.json), its content entries, and the instance
// services every other area uses: load, save, create, list, the game folder and
// content paths, the content rescan, and the options.txt editor.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/compact_writer.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/fields.hpp"
#include "core/json.hpp"

namespace pb {

namespace stdfs = std::filesystem;

// The Modrinth modpack an instance was installed from.
struct PackSource {
    std::optional<std::string> projectId;
    std::optional<std::string> versionId;
    std::string name;
    std::optional<std::string> versionNumber;
    std::optional<std::string> iconUrl;
    bool operator==(const PackSource&) const = default;
};

template <class V, json::Form<PackSource> R>
void fields(V& v, R& r) {
    v.record("struct PackSource");
    v.opt("projectId", r.projectId);
    v.opt("versionId", r.versionId);
    v.req("name", r.name);
    v.opt("versionNumber", r.versionNumber);
    v.opt("iconUrl", r.iconUrl);
}

// One mod, resource pack, shader pack or data pack. `filename` never carries
// the ".disabled" ending; `enabled` is false when the file on disk does.
struct ContentEntry {
    std::string kind; // "mod", "resourcepack", "shader", "datapack"
    std::string filename;
    std::string title;
    std::optional<std::string> projectId;
    std::optional<std::string> versionId;
    std::optional<std::string> versionNumber;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
    std::optional<uint64_t> size;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> iconUrl;
    std::vector<std::string> incompatible;
    std::optional<std::string> world; // data packs: the world folder under saves
    bool fromPack = false;
    bool enabled = true;
    bool operator==(const ContentEntry&) const = default;
};

template <class V, json::Form<ContentEntry> R>
void fields(V& v, R& r) {
    v.record("struct ContentEntry");
    v.req("kind", r.kind);
    v.req("filename", r.filename);
    v.req("title", r.title);
    v.opt("projectId", r.projectId);
    v.opt("versionId", r.versionId);
    v.opt("versionNumber", r.versionNumber);
    v.opt("sha1", r.sha1);
    v.opt("sha512", r.sha512);
    v.opt("size", r.size);
    v.opt("downloadUrl", r.downloadUrl);
    v.opt("iconUrl", r.iconUrl);
    v.def("incompatible", r.incompatible);
    v.opt("world", r.world);
    v.def("fromPack", r.fromPack);
    v.def("enabled", r.enabled);
}

// instance.json: 23 keys, written in this order.
struct Instance {
    std::string id;
    std::string name;
    std::string gameVersion;
    std::string loader;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> versionId;
    uint32_t memoryMb = 0;
    std::optional<std::string> javaPath;
    std::string jvmArgs;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<std::string> icon;
    int64_t created = 0;
    std::optional<int64_t> lastPlayed;
    uint64_t playTimeSecs = 0;
    std::vector<ContentEntry> content;
    std::optional<PackSource> pack;
    bool pebblehornMod = true;
    bool clientEdition = false;
    bool perfDone = false;
    std::optional<bool> uiPack;
    bool brindlePack = false;
    bool pvpPackDone = false;
    bool operator==(const Instance&) const = default;
};

template <class V, json::Form<Instance> R>
void fields(V& v, R& r) {
    v.record("struct Instance");
    v.req("id", r.id);
    v.req("name", r.name);
    v.req("gameVersion", r.gameVersion);
    v.req("loader", r.loader);
    v.opt("loaderVersion", r.loaderVersion);
    v.opt("versionId", r.versionId);
    v.req("memoryMb", r.memoryMb);
    v.opt("javaPath", r.javaPath);
    v.def("jvmArgs", r.jvmArgs);
    v.opt("width", r.width);
    v.opt("height", r.height);
    v.opt("icon", r.icon);
    v.req("created", r.created);
    v.opt("lastPlayed", r.lastPlayed);
    v.def("playTimeSecs", r.playTimeSecs);
    v.def("content", r.content);
    v.opt("pack", r.pack);
    v.def("pebblehornMod", r.pebblehornMod);
    v.def("clientEdition", r.clientEdition);
    v.def("perfDone", r.perfDone);
    v.opt("uiPack", r.uiPack);
    v.def("brindlePack", r.brindlePack);
    v.def("pvpPackDone", r.pvpPackDone);
}

namespace instances {

// ---- record forms (instance_json.cpp) -----------------------------------------
// Readers: keys matched exactly, unknown keys ignored, required keys checked,
// types and ranges strict (pb::json field readers). Writers: declared key order,
// absent optionals written as null.
Result<PackSource> pack_source_from_json(const Json& v);
Json pack_source_to_json(const PackSource& p);
Result<ContentEntry> content_entry_from_json(const Json& v);
Json content_entry_to_json(const ContentEntry& e);
Result<Instance> instance_from_json(const Json& v);
Json instance_to_json(const Instance& i);
// Appends a member to an object without the ordered map's duplicate search
// (linear in the members so far). For writers that name each key once.
void append_member(Json& object, const char* key, Json value);
// The compact form: the reply of every command that answers an instance.
// Written directly; the same bytes as json::compact(instance_to_json(i)).
std::string instance_reply_json(const Instance& i);
void write_instance(json::CompactWriter& w, const Instance& i);
// The same with `id` written in place of the record's own.
void write_instance(json::CompactWriter& w, const Instance& i, std::string_view id);

// ---- store (store.cpp) ----------------------------------------------------------
// Reads and parses one instance.json ("reading {}" / "parsing {}" over the cause).
// The record's `id` is as stored; load and list_all replace it with the folder name.
Result<Instance> read_file(const stdfs::path& path);
// The instance of folder `id`; its `id` is the folder's name whatever the file says.
// Fails with the path guard's text, or "instance {id} not found" over the cause.
Result<Instance> load(std::string_view id);
// Writes instance.json atomically (pretty JSON through a ".json.tmp" sibling),
// then sends pb:instances-changed {id}. Takes no lock: see modify.
Status save(const Instance& instance);
// The in-process lock of one instance's load-change-save.
std::unique_lock<std::mutex> lock(std::string_view id);
// load, fn, save under the instance's lock. fn's error aborts without saving.
// Every load-change-save of an existing instance goes through here; fn must
// not call modify for the same id (the lock is not recursive).
Result<Instance> modify(std::string_view id, const std::function<Status(Instance&)>& fn);
// Every readable instance, most recently played (else created) first.
std::vector<Instance> list_all();
// The same list without copying the records: each as read, shared and
// read-only, beside its folder name (its id, whatever the record says).
struct ListedInstance {
    std::string id;
    std::shared_ptr<const Instance> record;
};
std::vector<ListedInstance> list_records();

// ---- creation (create.cpp) ------------------------------------------------------
inline constexpr std::array<std::string_view, 5> KNOWN_LOADERS = {"vanilla", "fabric", "quilt", "forge",
                                                                  "neoforge"};
inline constexpr std::array<std::string_view, 6> CLIENT_VERSIONS = {"26.3", "26.2", "26.1.2",
                                                                    "26.1.1", "26.1", "1.21.11"};
// The folders a new instance's game folder (".minecraft") gets, in the order
// they are made.
inline constexpr std::array<std::string_view, 6> GAME_SUBFOLDERS = {"mods",        "resourcepacks", "shaderpacks",
                                                                    "saves",       "screenshots",   "config"};
bool is_known_loader(std::string_view loader);
bool is_client_version(std::string_view version);

// Trimmed name of 1-64 characters, else "Instance name must be 1-64 characters".
Result<std::string> validate_name(std::string_view name);
// The first free folder id derived from a validated name ("my-world", "my-world-2").
std::string unique_id(std::string_view name);
// An id taken for a new instance: its folder, made as a marked staging folder
// beside the instances and renamed to the id where nothing is, so that it
// holds this process's fs::OwnerMark from the moment it has the id until the
// instance is placed in it. Placed or let go, the claimed folder is first
// moved aside under a staging name again and removed there, mark last: a
// process cut off at any moment leaves nothing that keeps the id (the next
// start removes what it left).
class Claim {
public:
    Claim() = default;
    Claim(Claim&& o) noexcept : id_(std::move(o.id_)), dir_(std::exchange(o.dir_, {})), folder_(std::move(o.folder_)) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim();
    const std::string& id() const { return id_; }
    const stdfs::path& dir() const { return dir_; }
    // The claimed folder is moved aside and the staging folder renamed to the
    // id, never while another id is being claimed.
    Status place(fs::Staging& staging, std::optional<uint32_t> perms);

private:
    friend Result<Claim> claim_id(std::string_view name);
    std::string id_;
    stdfs::path dir_; // empty once placed
    fs::Staging folder_; // the claimed folder, marked
};
// unique_id, and its folder made exclusively (the next candidate when taken).
// For every new instance folder: creation, duplication, modpacks, imports.
Result<Claim> claim_id(std::string_view name);
// The record of a new instance, checked (name, loader, game and loader
// version, in that order) but without an id and not on disk yet. Memory is
// clamped to 512..65536.
Result<Instance> new_record(std::string_view name, std::string_view game_version, std::string_view loader,
                            std::optional<std::string> loader_version, uint32_t memory_mb);
// The game folder of an instance being made in a staging folder.
stdfs::path staged_game_dir(const fs::Staging& staging);
// Turns `record` and the files gathered in staged_game_dir(staging) into a
// listed instance in one step: adds the game folder's missing subfolders,
// claims a fresh id for the record's name, writes instance.json into the
// staging folder and renames that over the (empty) claim, then sends
// pb:instances-changed {id}. Nothing of it is listed before that rename; a
// process cut off earlier leaves only the marked staging folder and a marked
// claim, both of which the next start removes. The staging folder is placed.
// `dress`, when given, changes the record after its id is derived from its
// name and before it is written (a catalogue pack's own title and icon).
Result<Instance> publish(Instance record, fs::Staging& staging,
                         const std::function<void(Instance&)>& dress = {});
// new_record, then publish with an empty game folder. Claims the id
// exclusively, so two creations never share one.
Result<Instance> create(std::string_view name, std::string_view game_version, std::string_view loader,
                        std::optional<std::string> loader_version, uint32_t memory_mb);
// A client-edition instance ("Pebblehorn {version}", fabric); absent version =
// "26.3". `shown_name` replaces the name after the id is derived from the
// default one. Published whole, in one step.
Result<Instance> create_client_edition(std::optional<std::string> version, uint32_t memory_mb,
                                       std::optional<std::string> shown_name = std::nullopt);
// The game-version and loader-version checks shared by creation and update:
// these texts later become folder names and URL parts.
Status check_game_version(std::string_view game_version);
Status check_loader_version(const std::optional<std::string>& loader_version);
uint32_t clamp_memory(uint32_t memory_mb);

// ---- content (content.cpp) --------------------------------------------------------
// `.minecraft` inside the instance folder; fails only through the path guard.
Result<stdfs::path> game_dir(std::string_view id);
// "resourcepacks", "shaderpacks", "datapacks", else "mods".
std::string_view content_folder(std::string_view kind);
// The guarded path of an entry's file (data packs: saves/<world>/datapacks).
Result<stdfs::path> content_path(std::string_view id, const ContentEntry& entry);
// The same path with ".disabled" appended to its last component.
stdfs::path disabled_twin(const stdfs::path& path);
// The path with its last component replaced by `name`.
stdfs::path replace_file_name(const stdfs::path& path, std::string_view name);
// Removes one file (not a folder); the bare system error.
Status remove_file_at(const stdfs::path& path);
// True when the entry's file or its ".disabled" twin exists.
bool entry_on_disk(const stdfs::path& game_dir, const ContentEntry& entry);
// Brings `content` in line with the folders: drops missing entries, adds files
// nobody recorded, follows the ".disabled" ending (the enabled file wins when
// both exist), sorts by lower-cased title. Does not save.
Status sync_content(Instance& instance);
// The same against the game folder `game` (one not in place yet, such as an
// import's private copy).
void sync_content(Instance& instance, const stdfs::path& game);

} // namespace instances

// ---- options.txt (options.cpp) ------------------------------------------------------
namespace options {

// The pairs of one options.txt in file order. `unreadable` is set when the file
// exists but could not be read; write then refuses to replace it. `lossy` is
// set when the pairs do not give the file back (a line without a colon, such
// as a comment or a blank line, or a CRLF ending); write then keeps a copy of
// the file as it stands beside it first.
struct OptionsFile {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> unreadable;
    bool lossy = false;
};

// The instance's game folder joined with options.txt.
Result<stdfs::path> path(std::string_view instance_id);
// Never fails: a missing file reads as empty. Bytes that are not UTF-8 are kept
// as they stand, so a later write gives them back unchanged.
OptionsFile read(const stdfs::path& path);
std::optional<std::string> get(const OptionsFile& file, std::string_view key);
// Replaces the first pair of that key, or appends one.
void set(OptionsFile& file, std::string_view key, std::string_view value);
// Writes every pair as "key:value\n" atomically (options.txt.tmp and a rename).
// Refuses, leaving the file alone, when the file was read as unreadable; keeps
// a copy aside ("options.txt.bad-{unix seconds}") first when it was read lossy.
Status write(const stdfs::path& path, const OptionsFile& file);
// One read-change-write of options.txt under the file's in-process lock
// (fs::lock_file). fn's error aborts without writing. Launch, the client-mod
// step and the FPS boost all edit the file through here.
Status edit(const stdfs::path& path, const std::function<Status(OptionsFile&)>& fn);
// A JSON array of strings, else an empty list.
std::vector<std::string> parse_string_list(const std::optional<std::string>& value);
std::string string_list_json(const std::vector<std::string>& list);

// The resourcePacks entry of a pack file in the game's resourcepacks folder: "file/{}".
std::string pack_entry(std::string_view pack_file);
// One change of the resource-pack list of the options.txt at `path`, under the
// file's lock: `change` gets the list (an absent or empty one reads as
// "vanilla" alone). The list is stored when it changed or the key was absent;
// then `more` may set other keys. The file is written only when a pair changed.
Status edit_resource_packs(const stdfs::path& path, const std::function<void(std::vector<std::string>&)>& change,
                           const std::function<void(OptionsFile&)>& more = {});

} // namespace options

} // namespace pb
