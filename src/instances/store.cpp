// instance.json: read, load by id, save, the per-instance lock and the list.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "instances/instance.hpp"
#include "paths/paths.hpp"

namespace pb::instances {

namespace {

Result<std::string> read_text(const stdfs::path& path) {
    PB_ASSIGN_CTX(auto text, fs::read_file(path), fmt::format("reading {}", fs::path_to_utf8(path)));
    return text;
}

Result<Instance> parse_text(std::string_view text, const stdfs::path& path) {
    PB_ASSIGN_CTX(auto doc, json::parse_strict(text), fmt::format("parsing {}", fs::path_to_utf8(path)));
    PB_ASSIGN_CTX(auto inst, instance_from_json(doc), fmt::format("parsing {}", fs::path_to_utf8(path)));
    return inst;
}

} // namespace

Result<Instance> read_file(const stdfs::path& path) {
    PB_ASSIGN(auto text, read_text(path));
    return parse_text(text, path);
}

namespace {
Result<Instance> read_memo(const stdfs::path& path);
}

Result<Instance> load(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_ASSIGN_CTX(auto inst, read_memo(dir / "instance.json"), fmt::format("instance {} not found", id));
    // A folder copied by hand keeps the id of its source inside: the folder
    // name is the id, so a save never lands in another instance's folder.
    inst.id = fs::path_to_utf8(dir.filename());
    return inst;
}

Status save(const Instance& instance) {
    PB_ASSIGN(auto dir, instance_dir(instance.id));
    PB_TRY(fs::write_atomic(dir / "instance.json", json::pretty(instance_to_json(instance)), ".json.tmp"));
    events::emit_instances_changed(instance.id);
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
    auto entries = fs::list_dir(dir);
    if (!entries) return names;
    for (auto& e : *entries) names.push_back(std::move(e.name));
    return names;
}

int64_t recency(const Instance& i) { return i.lastPlayed.value_or(i.created); }

// The parsed form of each file's last bytes. Every read still reads the whole
// file; only when its bytes equal the last ones parsed is that parse reused, so
// a record never comes from anything but the file as it is now.
class ParseMemo {
public:
    using Record = std::shared_ptr<const Instance>;
    Result<Record> read(const stdfs::path& path) {
        PB_ASSIGN(auto text, read_text(path));
        {
            std::lock_guard g(m_);
            auto it = parsed_.find(path.native());
            if (it != parsed_.end() && it->second.first == text) return it->second.second;
        }
        PB_ASSIGN(auto inst, parse_text(text, path));
        auto record = std::make_shared<const Instance>(std::move(inst));
        std::lock_guard g(m_);
        parsed_[path.native()] = {std::move(text), record};
        return record;
    }
    // Forgets the files the last listing did not see.
    void keep_only(const std::vector<stdfs::path::string_type>& paths) {
        std::lock_guard g(m_);
        if (parsed_.size() <= paths.size()) return;
        std::unordered_map<stdfs::path::string_type, std::pair<std::string, Record>> kept;
        for (const auto& p : paths)
            if (auto it = parsed_.find(p); it != parsed_.end()) kept.emplace(p, std::move(it->second));
        parsed_ = std::move(kept);
    }

private:
    std::mutex m_;
    std::unordered_map<stdfs::path::string_type, std::pair<std::string, Record>> parsed_;
};

ParseMemo& parse_memo() {
    static ParseMemo memo;
    return memo;
}

Result<Instance> read_memo(const stdfs::path& path) {
    PB_ASSIGN(auto record, parse_memo().read(path));
    return *record;
}

} // namespace

std::vector<ListedInstance> list_records() {
    auto root = instances_dir();
    std::vector<ListedInstance> out;
    std::vector<stdfs::path::string_type> seen;
    for (auto& name : list_names(root)) {
        // A name the path guard would change cannot be loaded by its id.
        auto safe = safe_file_name(name);
        if (!safe || *safe != name || !is_instance_id(name)) continue;
        auto path = root / fs::path_from_utf8(name) / "instance.json";
        auto record = parse_memo().read(path);
        seen.push_back(path.native());
        if (record) out.push_back({std::move(name), std::move(*record)});
    }
    parse_memo().keep_only(seen);
    std::stable_sort(out.begin(), out.end(), [](const ListedInstance& a, const ListedInstance& b) {
        return recency(*a.record) > recency(*b.record);
    });
    return out;
}

std::vector<Instance> list_all() {
    std::vector<Instance> out;
    for (auto& listed : list_records()) {
        out.push_back(*listed.record);
        out.back().id = std::move(listed.id);
    }
    return out;
}

} // namespace pb::instances
