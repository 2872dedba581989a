// New instances: the name and id rules, and the one creation every new instance passes.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "core/kill_point.hpp"
#include "core/text.hpp"
#include "instances/instance.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"

namespace pb::instances {
namespace {

constexpr uint32_t MIN_MEMORY_MB = 512;
constexpr uint32_t MAX_MEMORY_MB = 65536;

// Letters and digits lower-cased, everything else "-", runs collapsed, ends
// trimmed, cut to 40 characters; "instance" when nothing is left.
std::string id_base(std::string_view name) {
    std::string mapped;
    for (char32_t c : unicode::decode(name)) {
        bool alnum = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
        if (c >= U'A' && c <= U'Z') {
            mapped.push_back(static_cast<char>(c - U'A' + U'a'));
        } else if (alnum) {
            mapped.push_back(static_cast<char>(c));
        } else if (mapped.empty() || mapped.back() != '-') {
            mapped.push_back('-');
        }
    }
    auto b = mapped.find_first_not_of('-');
    if (b == std::string::npos) return "instance";
    auto e = mapped.find_last_not_of('-');
    return mapped.substr(b, e - b + 1).substr(0, 40);
}

bool taken(const std::string& candidate) { return fs::exists(instances_dir() / candidate, fs::Follow::No); }

} // namespace

bool is_known_loader(std::string_view loader) {
    for (auto l : KNOWN_LOADERS)
        if (l == loader) return true;
    return false;
}

bool is_client_version(std::string_view version) {
    for (auto v : CLIENT_VERSIONS)
        if (v == version) return true;
    return false;
}

uint32_t clamp_memory(uint32_t memory_mb) { return std::clamp(memory_mb, MIN_MEMORY_MB, MAX_MEMORY_MB); }

Result<std::string> validate_name(std::string_view name) {
    auto t = trim(name);
    auto n = unicode::decode(t).size();
    if (n < 1 || n > 64) return Error("Instance name must be 1-64 characters");
    return t;
}

std::string unique_id(std::string_view name) {
    auto base = id_base(name);
    if (!taken(base)) return base;
    for (uint64_t n = 2;; ++n) {
        auto candidate = fmt::format("{}-{}", base, n);
        if (!taken(candidate)) return candidate;
    }
}

namespace {
// Held while an id is claimed and while a claimed folder is replaced. Windows
// cannot rename a folder over another: the empty claim is removed first, and
// in that moment another claim of this process would take the same id. (Other
// processes hold no claims here: one data root serves one process.)
std::mutex& claims_mutex() {
    static std::mutex m;
    return m;
}
} // namespace

Claim::~Claim() {
    if (dir_.empty()) return;
    // Never placed: the folder holds nothing but the mark. Moved aside first,
    // the id is free again at once, and the folder goes there.
    std::lock_guard hold(claims_mutex());
    (void)folder_.set_aside();
}

Status Claim::place(fs::Staging& staging, std::optional<uint32_t> perms) {
    std::lock_guard hold(claims_mutex());
    // The staging folder takes the claimed folder's place, which must then be
    // free: the claim (still marked) goes aside first.
    PB_TRY(folder_.set_aside());
    kill_point("claim-set-aside");
    auto placed = staging.place(dir_, perms);
    dir_.clear();
    folder_ = {}; // the claim's folder goes, mark last
    return placed;
}

Result<Claim> claim_id(std::string_view name) {
    PB_TRY(fs::create_dirs(instances_dir()));
    std::lock_guard hold(claims_mutex());
    // Made marked under a staging name, then renamed to the id where nothing
    // is: of two creations racing for one id, the second finds it taken and
    // moves on to the next candidate.
    PB_ASSIGN(auto folder, claim_staging());
    std::string last;
    for (;;) {
        auto id = unique_id(name);
        if (id == last) return Error::from_system(std::make_error_code(std::errc::file_exists));
        auto dir = instances_dir() / id;
        auto err = folder.move_to(dir);
        if (err == std::errc::file_exists || err == std::errc::directory_not_empty) {
            last = std::move(id);
            continue;
        }
        if (err) return Error::from_system(err);
        Claim claim;
        claim.id_ = std::move(id);
        claim.dir_ = dir;
        claim.folder_ = std::move(folder);
        kill_point("instance-claimed");
        return claim;
    }
}

Status check_game_version(std::string_view game_version) {
    bool slash = game_version.find_first_of("/\\") != std::string_view::npos;
    if (trim(game_version).empty() || slash) return Error("Invalid Minecraft version");
    auto safe = safe_file_name(game_version);
    if (!safe) return std::move(safe).error().context("Invalid Minecraft version");
    return {};
}

Status check_loader_version(const std::optional<std::string>& loader_version) {
    if (!loader_version || loader_version->empty()) return {};
    auto safe = safe_file_name(*loader_version);
    if (!safe) return std::move(safe).error().context("Invalid loader version");
    return {};
}

namespace {

// What a failure to make the instance of `record` is told over: what was
// being done, and where.
std::string making(const Instance& record) {
    return fmt::format("creating the instance \"{}\" in {}", record.name, fs::path_to_utf8(instances_dir()));
}

Status make_game_folders(const stdfs::path& game) {
    for (auto sub : GAME_SUBFOLDERS) {
        PB_TRY(fs::create_dirs(game / sub));
    }
    return {};
}

// Writes the record into the staging folder and renames the folder over the
// claimed (empty) instance folder.
Status move_into_place(const Instance& record, fs::Staging& staging, Claim& claim) {
    PB_TRY(fs::write_atomic(staging.dir() / "instance.json", json::pretty(instance_to_json(record)), ".json.tmp"));
    // The staging folder is private (0700); the instance folder gets the mode
    // its game folder was made with.
    std::optional<uint32_t> mode;
    if (auto game = fs::probe(staged_game_dir(staging), fs::Follow::Yes)) mode = game->mode;
    if (auto st = claim.place(staging, mode); !st)
        return std::move(st).error().context(fmt::format("saving {}", fs::path_to_utf8(claim.dir() / "instance.json")));
    return {};
}

} // namespace

Result<Instance> new_record(std::string_view name, std::string_view game_version, std::string_view loader,
                            std::optional<std::string> loader_version, uint32_t memory_mb) {
    PB_ASSIGN(auto trimmed, validate_name(name));
    if (!is_known_loader(loader)) return Error(fmt::format("Unknown mod loader {}", loader));
    PB_TRY(check_game_version(game_version));
    PB_TRY(check_loader_version(loader_version));
    Instance i;
    i.name = std::move(trimmed);
    i.gameVersion = std::string(game_version);
    i.loader = std::string(loader);
    i.loaderVersion = std::move(loader_version);
    i.memoryMb = clamp_memory(memory_mb);
    i.created = fs::unix_now();
    return i;
}

stdfs::path staged_game_dir(const fs::Staging& staging) { return staging.dir() / ".minecraft"; }

Result<Instance> publish(Instance record, fs::Staging& staging, const std::function<void(Instance&)>& dress) {
    PB_TRY(make_game_folders(staged_game_dir(staging)));
    PB_ASSIGN(auto claim, claim_id(record.name));
    record.id = claim.id();
    if (dress) dress(record);
    PB_TRY(move_into_place(record, staging, claim)); // a claim left unplaced goes
    kill_point("instance-published");
    events::emit_instances_changed(record.id);
    return record;
}

Result<Instance> create(std::string_view name, std::string_view game_version, std::string_view loader,
                        std::optional<std::string> loader_version, uint32_t memory_mb) {
    PB_ASSIGN(auto record, new_record(name, game_version, loader, std::move(loader_version), memory_mb));
    const auto doing = making(record);
    PB_ASSIGN_CTX(auto staging, install_staging(), doing);
    return publish(std::move(record), staging).context(doing);
}

Result<Instance> create_client_edition(std::optional<std::string> version, uint32_t memory_mb,
                                       std::optional<std::string> shown_name) {
    auto v = version.value_or(std::string(CLIENT_VERSIONS.front()));
    if (!is_client_version(v)) {
        std::string list;
        for (auto c : CLIENT_VERSIONS) list += (list.empty() ? "" : ", ") + std::string(c);
        return Error(fmt::format("Pebblehorn supports Minecraft {} right now", list));
    }
    PB_ASSIGN(auto record, new_record(fmt::format("Pebblehorn {}", v), v, "fabric", std::nullopt, memory_mb));
    const auto doing = making(record);
    PB_ASSIGN_CTX(auto staging, install_staging(), doing);
    // Complete before it is placed: the id comes from the default name, the
    // rest is written with the first and only save.
    return publish(std::move(record), staging,
                   [&](Instance& inst) {
                       inst.clientEdition = true;
                       if (shown_name) inst.name = *shown_name;
                   })
        .context(doing);
}

} // namespace pb::instances
