// instance.json: read, load by id, save, the per-instance lock and the list.
#include <algorithm>
#include <dirent.h>

#include <fmt/format.h>

#include "app/events.hpp"
#include "core/fs.hpp"
#include "instances/instance.hpp"
#include "paths/paths.hpp"

namespace pb::instances {

Result<Instance> read_file(const stdfs::path& path) {
    PB_ASSIGN_CTX(auto text, fs::read_file(path), fmt::format("reading {}", path.string()));
    PB_ASSIGN_CTX(auto doc, json::parse_strict(text), fmt::format("parsing {}", path.string()));
    PB_ASSIGN_CTX(auto inst, instance_from_json(doc), fmt::format("parsing {}", path.string()));
    return inst;
}

Result<Instance> load(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_ASSIGN_CTX(auto inst, read_file(dir / "instance.json"), fmt::format("instance {} not found", id));
    // A folder copied by hand keeps the id of its source inside: the folder
    // name is the id, so a save never lands in another instance's folder.
    inst.id = dir.filename().string();
    return inst;
}

Status save(const Instance& instance) {
    PB_ASSIGN(auto dir, instance_dir(instance.id));
    PB_TRY(fs::write_atomic(dir / "instance.json", json::pretty(instance_to_json(instance)), ".json.tmp"));
    app::emit_instances_changed(instance.id);
    return {};
}

std::unique_lock<std::mutex> lock(std::string_view id) {
    return fs::lock_key("instance:" + trim(id));
}

Result<Instance> modify(std::string_view id, const std::function<Status(Instance&)>& fn) {
    auto guard = lock(id);
    PB_ASSIGN(auto inst, load(id));
    PB_TRY(fn(inst));
    PB_TRY(save(inst));
    return inst;
}

namespace {

// Folder names in listing order; "." and ".." left out.
std::vector<std::string> list_names(const stdfs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (auto* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

int64_t recency(const Instance& i) { return i.lastPlayed.value_or(i.created); }

} // namespace

std::vector<Instance> list_all() {
    auto root = instances_dir();
    std::vector<Instance> out;
    for (auto& name : list_names(root)) {
        // A name the path guard would change cannot be loaded by its id.
        auto safe = safe_file_name(name);
        if (!safe || *safe != name) continue;
        auto inst = read_file(root / name / "instance.json");
        if (!inst) continue;
        inst->id = name;
        out.push_back(std::move(*inst));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Instance& a, const Instance& b) { return recency(a) > recency(b); });
    return out;
}

} // namespace pb::instances
