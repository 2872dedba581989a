// instance.json: read, load by id, save, the per-instance lock and the list.
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_map>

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

namespace {
Result<Instance> read_cached(const stdfs::path& path);
}

Result<Instance> load(std::string_view id) {
    PB_ASSIGN(auto dir, instance_dir(id));
    PB_ASSIGN_CTX(auto inst, read_cached(dir / "instance.json"), fmt::format("instance {} not found", id));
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

// The identity of one version of a file. Every save renames a new file into
// place (a new inode and change time), and any edit in place moves the change
// time, so an unchanged identity means unchanged bytes.
struct FileStamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Parsed records, reused while their file is unchanged: a listing or a load
// costs one status read per instance rather than one parse.
class ListingCache {
public:
    Result<Instance> read(const stdfs::path& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return read_file(path);
        FileStamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        std::lock_guard g(m_);
        auto it = records_.find(path.native());
        if (it != records_.end() && it->second.first == stamp) return it->second.second;
        auto inst = read_file(path);
        if (inst) records_[path.native()] = {stamp, *inst};
        return inst;
    }
    // Forgets the records of files the last listing did not see.
    void keep_only(const std::vector<std::string>& paths) {
        std::lock_guard g(m_);
        if (records_.size() <= paths.size()) return;
        std::unordered_map<std::string, std::pair<FileStamp, Instance>> kept;
        for (const auto& p : paths)
            if (auto it = records_.find(p); it != records_.end()) kept.emplace(p, std::move(it->second));
        records_ = std::move(kept);
    }

private:
    std::mutex m_;
    std::unordered_map<std::string, std::pair<FileStamp, Instance>> records_;
};

ListingCache& listing_cache() {
    static ListingCache cache;
    return cache;
}

Result<Instance> read_cached(const stdfs::path& path) { return listing_cache().read(path); }

} // namespace

std::vector<Instance> list_all() {
    auto root = instances_dir();
    std::vector<Instance> out;
    std::vector<std::string> seen;
    for (auto& name : list_names(root)) {
        // A name the path guard would change cannot be loaded by its id.
        auto safe = safe_file_name(name);
        if (!safe || *safe != name) continue;
        auto path = root / name / "instance.json";
        auto inst = listing_cache().read(path);
        seen.push_back(path.native());
        if (!inst) continue;
        inst->id = name;
        out.push_back(std::move(*inst));
    }
    listing_cache().keep_only(seen);
    std::stable_sort(out.begin(), out.end(),
                     [](const Instance& a, const Instance& b) { return recency(a) > recency(b); });
    return out;
}

} // namespace pb::instances
