/*
 * Watches the instances folder with platform::TreeWatch on one thread and passes each changed
 * instance id to a sink. changed_instance maps a changed relative path to its instance, and
 * watch_for tells TreeWatch which folders to watch and how closely. Impl::run gathers ids in
 * pending and flushes them when a wait ends with no changes, or when marking has gone on longer
 * than timing.ceiling. The destructor stops the watch, which makes run return, then joins the
 * thread.
 */
#include "instances/watcher.hpp"

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "platform/tree_watch.hpp"

namespace pb::instances {

using Parts = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

bool is_content_folder(const std::string& n) { return n == "mods" || n == "resourcepacks" || n == "shaderpacks"; }
bool hidden(const std::string& n) { return !n.empty() && n[0] == '.'; }

Parts split(const std::filesystem::path& p) {
    Parts out;
    for (const auto& c : p)
        if (!c.empty() && c != "/") out.push_back(fs::path_to_utf8(c));
    return out;
}

std::optional<std::string> classify(const Parts& c) {
    size_t n = c.size();
    if (n == 0 || hidden(c[0])) return std::nullopt;
    if (n == 1) return c[0];
    // Deeper paths count only under .minecraft: id/.minecraft/mods/x.jar (four parts) marks id,
    // but id/.minecraft/saves/World/level.dat (five parts) marks nothing, because saves counts
    // only at four.
    if (n < 4 || n > 5 || c[1] != ".minecraft") return std::nullopt;
    if (is_content_folder(c[2]) || (n == 4 && c[2] == "saves")) return c[0];
    return std::nullopt;
}

// The folders whose entries can mark an instance, and the folders on the way
// to them. Nothing deeper is watched: changes inside worlds, logs or config
// would mark nothing.
bool watched_folder(const Parts& c) {
    switch (c.size()) {
    case 0: return true;
    case 1: return !hidden(c[0]);
    case 2: return !hidden(c[0]) && c[1] == ".minecraft";
    case 3: return watched_folder({c[0], c[1]}) && (is_content_folder(c[2]) || c[2] == "saves");
    case 4: return watched_folder({c[0], c[1]}) && is_content_folder(c[2]);
    default: return false;
    }
}

// Folders on the way to the content folders only need their structure.
platform::TreeWatch::Watch watch_for(const std::filesystem::path& folder) {
    using W = platform::TreeWatch::Watch;
    Parts c = split(folder);
    if (!watched_folder(c)) return W::No;
    // The root and every folder at depth three or more get All; instance folders and their
    // .minecraft get Names.
    return c.empty() || c.size() >= 3 ? W::All : W::Names;
}

} // namespace

std::optional<std::string> changed_instance(const std::filesystem::path& relative) { return classify(split(relative)); }

struct FolderWatcher::Impl {
    std::filesystem::path root;
    Sink sink;
    WatchTiming timing;
    std::unique_ptr<platform::TreeWatch> watch;
    std::set<std::string> pending;
    Clock::time_point first_mark;
    std::thread thread;

    void run();
    void mark(const std::string& id);
    void mark_all();
    void flush();
};

void FolderWatcher::Impl::mark(const std::string& id) {
    // first_mark holds the time of the oldest unreported mark and is set only when pending goes
    // from empty to non-empty.
    if (pending.empty()) first_mark = Clock::now();
    pending.insert(id);
}

void FolderWatcher::Impl::mark_all() {
    auto listed = fs::list_dir(root);
    if (!listed) return;
    for (const auto& e : *listed)
        if (!hidden(e.name)) mark(e.name);
}

void FolderWatcher::Impl::flush() {
    // pending is emptied before any sink call, so ids marked afterwards start a new batch.
    auto ids = std::move(pending);
    pending.clear();
    for (const auto& id : ids) sink(id);
}

void FolderWatcher::Impl::run() {
    for (;;) {
        // With nothing to report the thread sleeps until the next change.
        std::optional<std::chrono::milliseconds> wait;
        if (!pending.empty()) wait = timing.quiet;
        auto changes = watch->wait(wait);
        // No result means the watch was stopped, so the thread ends.
        if (!changes) return;
        if (changes->empty()) { // quiet for the whole wait
            if (!pending.empty()) flush();
            continue;
        }
        for (const auto& rel : *changes) {
            if (rel.empty()) mark_all(); // changes were lost: report everything
            else if (auto id = changed_instance(rel)) mark(*id);
        }
        // The ceiling bounds how long a steady stream of changes can hold back a report.
        if (!pending.empty() && Clock::now() - first_mark > timing.ceiling) flush();
    }
}

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::filesystem::path folder, Sink sink, WatchTiming t) {
    auto impl = std::make_unique<Impl>();
    if (!folder.has_filename()) folder = folder.parent_path(); // "instances/" names the same folder
    impl->root = std::move(folder);
    impl->sink = std::move(sink);
    impl->timing = t;
    PB_ASSIGN_CTX(impl->watch, platform::TreeWatch::open(impl->root, watch_for), "watching " + fs::path_to_utf8(impl->root));
    auto* raw = impl.get();
    // The thread keeps a raw pointer to Impl; this holds because the destructor joins before impl_
    // is freed.
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
    impl_->watch->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Status watch_instances_folder(const std::filesystem::path& folder) {
    // The holder is allocated on the heap and never freed, so no watcher is stopped during static
    // destruction at exit.
    static auto* current = new std::unique_ptr<FolderWatcher>;
    static std::mutex m;
    auto started = FolderWatcher::start(folder, [](const std::string& id) { events::emit_instances_changed(id); });
    std::unique_ptr<FolderWatcher> before; // stopped and joined outside the lock
    std::lock_guard g(m);
    before = std::move(*current);
    // The old watcher has already been moved into before, so a failed start still leaves nothing
    // watched.
    if (!started) return std::move(started).error();
    *current = std::move(*started);
    return {};
}

} // namespace pb::instances
