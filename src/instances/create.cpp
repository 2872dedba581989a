// New instances: the name and id rules, and the one creation every new instance passes.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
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

Status place_claimed(fs::Staging& staging, const stdfs::path& target, std::optional<uint32_t> perms) {
    std::lock_guard hold(claims_mutex());
    return staging.place(target, perms);
}

Result<std::string> claim_id(std::string_view name) {
    std::error_code ec;
    stdfs::create_directories(instances_dir(), ec);
    if (ec) return Error::from_system(ec);
    std::lock_guard hold(claims_mutex());
    for (;;) {
        auto id = unique_id(name);
        // Creating the folder is the claim: of two creations racing for one
        // id, the second sees EEXIST and moves on to the next candidate.
        auto err = fs::create_dir(instances_dir() / id);
        if (!err) return id;
        if (err != std::errc::file_exists) return Error::from_system(err);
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

Status make_game_folders(const stdfs::path& game) {
    for (auto sub : GAME_SUBFOLDERS) {
        std::error_code ec;
        stdfs::create_directories(game / sub, ec);
        if (ec) return Error::from_system(ec);
    }
    return {};
}

// Writes the record into the staging folder and renames the folder over the
// claimed (empty) instance folder.
Status move_into_place(const Instance& record, fs::Staging& staging, const stdfs::path& target) {
    PB_TRY(fs::write_atomic(staging.dir() / "instance.json", json::pretty(instance_to_json(record)), ".json.tmp"));
    // The staging folder is private (0700); the instance folder gets the mode
    // its game folder was made with.
    std::optional<uint32_t> mode;
    if (auto game = fs::probe(staged_game_dir(staging), fs::Follow::Yes)) mode = game->mode;
    if (auto st = place_claimed(staging, target, mode); !st)
        return std::move(st).error().context(fmt::format("saving {}", fs::path_to_utf8(target / "instance.json")));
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
    PB_ASSIGN(record.id, claim_id(record.name));
    if (dress) dress(record);
    PB_ASSIGN(auto target, instance_dir(record.id));
    if (auto st = move_into_place(record, staging, target); !st) {
        std::error_code ec;
        stdfs::remove(target, ec); // the claim, still empty
        return std::move(st).error();
    }
    events::emit_instances_changed(record.id);
    return record;
}

Result<Instance> create(std::string_view name, std::string_view game_version, std::string_view loader,
                        std::optional<std::string> loader_version, uint32_t memory_mb) {
    PB_ASSIGN(auto record, new_record(name, game_version, loader, std::move(loader_version), memory_mb));
    PB_ASSIGN(auto staging, install_staging());
    return publish(std::move(record), staging);
}

Result<Instance> create_client_edition(std::optional<std::string> version, uint32_t memory_mb) {
    auto v = version.value_or(std::string(CLIENT_VERSIONS.front()));
    if (!is_client_version(v)) {
        std::string list;
        for (auto c : CLIENT_VERSIONS) list += (list.empty() ? "" : ", ") + std::string(c);
        return Error(fmt::format("Pebblehorn supports Minecraft {} right now", list));
    }
    PB_ASSIGN(auto inst, create(fmt::format("Pebblehorn {}", v), v, "fabric", std::nullopt, memory_mb));
    inst.clientEdition = true;
    PB_TRY(save(inst));
    return inst;
}

} // namespace pb::instances
