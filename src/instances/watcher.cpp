#include "instances/watcher.hpp"

#include <cerrno>
#include <map>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/events.hpp"

namespace pb::instances {

using Parts = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

bool is_content_folder(const std::string& n) { return n == "mods" || n == "resourcepacks" || n == "shaderpacks"; }
bool hidden(const std::string& n) { return !n.empty() && n[0] == '.'; }

Parts split(const std::filesystem::path& p) {
    Parts out;
    for (const auto& c : p)
        if (!c.empty() && c != "/") out.push_back(c.string());
    return out;
}

std::optional<std::string> classify(const Parts& c) {
    size_t n = c.size();
    if (n == 0 || hidden(c[0])) return std::nullopt;
    if (n == 1) return c[0];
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

constexpr uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kChangeMask = kTreeMask | IN_MODIFY | IN_ATTRIB;
constexpr uint32_t kWatchFlags = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Folders on the way to the content folders only need their structure.
uint32_t mask_for(const Parts& c) {
    return (c.empty() || c.size() >= 3 ? kChangeMask : kTreeMask) | kWatchFlags;
}

} // namespace

std::optional<std::string> changed_instance(const std::filesystem::path& relative) { return classify(split(relative)); }

struct FolderWatcher::Impl {
    std::filesystem::path root;
    Sink sink;
    WatchTiming timing;
    int ino = -1;
    int stop = -1;
    int parent_wd = -1;
    int root_wd = -1;
    std::map<int, Parts> watches;
    std::set<std::string> pending;
    Clock::time_point first_mark;
    std::thread thread;

    ~Impl() {
        if (ino >= 0) ::close(ino);
        if (stop >= 0) ::close(stop);
    }

    Status open();
    void run();
    bool read_events();
    bool handle(const inotify_event& ev);
    bool handle_parent(const inotify_event& ev);
    void handle_tree_change(const inotify_event& ev, const Parts& path);
    void add_tree(const Parts& rel, bool mark_existing);
    void drop_watches(const Parts& prefix);
    void drop_all_watches();
    void rewatch_root();
    void mark(const std::string& id);
    void mark_all();
    void flush();

    std::filesystem::path full(const Parts& rel) const {
        auto p = root;
        for (const auto& c : rel) p /= c;
        return p;
    }
};

Status FolderWatcher::Impl::open() {
    if (!root.has_filename()) root = root.parent_path(); // "instances/" names the same folder
    ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ino < 0) return Error::from_errno(errno);
    root_wd = ::inotify_add_watch(ino, root.c_str(), mask_for({}));
    if (root_wd < 0) return Error::from_errno(errno);
    watches[root_wd] = {};
    // The parent tells when the folder is made again after a removal.
    auto parent = root.parent_path().empty() ? std::filesystem::path(".") : root.parent_path();
    parent_wd = ::inotify_add_watch(ino, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    add_tree({}, false);
    return {};
}

void FolderWatcher::Impl::add_tree(const Parts& rel, bool mark_existing) {
    if (!rel.empty()) {
        int wd = ::inotify_add_watch(ino, full(rel).c_str(), mask_for(rel));
        if (wd < 0) return;
        watches[wd] = rel;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(full(rel), ec), end; !ec && it != end; it.increment(ec)) {
        Parts child = rel;
        child.push_back(it->path().filename().string());
        // Entries made before the watch existed would otherwise go unreported.
        if (mark_existing)
            if (auto id = classify(child)) mark(*id);
        if (watched_folder(child) && it->is_directory(ec) && !it->is_symlink(ec)) add_tree(child, mark_existing);
    }
}

void FolderWatcher::Impl::drop_watches(const Parts& prefix) {
    for (auto it = watches.begin(); it != watches.end();) {
        const Parts& p = it->second;
        if (p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin())) {
            ::inotify_rm_watch(ino, it->first);
            if (it->first == root_wd) root_wd = -1;
            it = watches.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcher::Impl::drop_all_watches() { drop_watches({}); }

// The instances folder was removed or moved away: watch it again once it is
// back, and report every instance found in it.
void FolderWatcher::Impl::rewatch_root() {
    drop_all_watches();
    root_wd = ::inotify_add_watch(ino, root.c_str(), mask_for({}));
    if (root_wd < 0) return;
    watches[root_wd] = {};
    add_tree({}, true);
}

void FolderWatcher::Impl::mark(const std::string& id) {
    if (pending.empty()) first_mark = Clock::now();
    pending.insert(id);
}

void FolderWatcher::Impl::mark_all() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!hidden(name)) mark(name);
    }
}

void FolderWatcher::Impl::flush() {
    auto ids = std::move(pending);
    pending.clear();
    for (const auto& id : ids) sink(id);
}

bool FolderWatcher::Impl::handle_parent(const inotify_event& ev) {
    if (ev.len == 0 || root.filename() != ev.name || !(ev.mask & IN_ISDIR) || root_wd >= 0) return false;
    rewatch_root();
    return true;
}

void FolderWatcher::Impl::handle_tree_change(const inotify_event& ev, const Parts& path) {
    if (!(ev.mask & IN_ISDIR) || ev.len == 0) return;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (watched_folder(path)) add_tree(path, true);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
        drop_watches(path);
    }
}

// Returns true for a change (anything but the kernel's own bookkeeping).
bool FolderWatcher::Impl::handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) { // events were lost: report everything
        mark_all();
        rewatch_root(); // folders made meanwhile were missed too
        return true;
    }
    if (ev.wd == parent_wd) return handle_parent(ev);
    auto it = watches.find(ev.wd);
    if (it == watches.end()) return false;
    if (ev.mask & IN_IGNORED) {
        if (ev.wd == root_wd) root_wd = -1;
        watches.erase(it);
        return false;
    }
    Parts path = it->second;
    if (ev.len > 0) path.push_back(ev.name);
    if (path.empty() && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        drop_all_watches();
        std::error_code ec;
        if (std::filesystem::is_directory(root, ec)) rewatch_root();
        return true;
    }
    handle_tree_change(ev, path);
    if (auto id = classify(path)) mark(*id);
    return true;
}

bool FolderWatcher::Impl::read_events() {
    alignas(inotify_event) char buf[65536];
    bool changed = false;
    for (;;) {
        ssize_t n = ::read(ino, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return changed;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            changed = handle(*ev) || changed;
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

void FolderWatcher::Impl::run() {
    for (;;) {
        pollfd fds[2] = {{ino, POLLIN, 0}, {stop, POLLIN, 0}};
        // With nothing to report the thread sleeps until the next event.
        int wait_ms = pending.empty() ? -1 : static_cast<int>(timing.quiet.count());
        int r = ::poll(fds, stop >= 0 ? 2 : 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (stop >= 0 && fds[1].revents)) return;
        if (r == 0) { // quiet for the whole wait
            if (!pending.empty()) flush();
            continue;
        }
        if (read_events() && !pending.empty() && Clock::now() - first_mark > timing.ceiling) flush();
    }
}

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(std::filesystem::path folder, Sink sink, WatchTiming t) {
    auto impl = std::make_unique<Impl>();
    impl->root = std::move(folder);
    impl->sink = std::move(sink);
    impl->timing = t;
    impl->stop = ::eventfd(0, EFD_CLOEXEC);
    if (impl->stop < 0) return Error::from_errno(errno);
    PB_TRY_CTX(impl->open(), "watching " + impl->root.string());
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
    uint64_t one = 1;
    (void)!::write(impl_->stop, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

void instances_watcher(const std::filesystem::path& folder) {
    FolderWatcher::Impl impl;
    impl.root = folder;
    impl.sink = [](const std::string& id) { events::emit_instances_changed(id); };
    if (!impl.open()) return;
    impl.run();
}

} // namespace pb::instances
