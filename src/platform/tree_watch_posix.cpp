/*
 * Watches a folder tree with inotify, one watch per folder, plus a watch on the parent folder to
 * notice the root being made again. Impl maps each watch descriptor to its folder's path parts.
 * open sets up the inotify and stop descriptors and watches the existing tree; wait polls both,
 * drains events through handle and returns the collected paths. Folders that appear get watched
 * and their entries reported, folders that vanish lose their watches, and an overflow or the
 * root's return rewatches everything.
 */
#include "platform/tree_watch.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "core/handle.hpp"

namespace pb::platform {

namespace {

using Parts = std::vector<std::string>;

constexpr uint32_t kNamesMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// All adds writes and attribute changes to the name events; both masks include the watched
// folder's own removal or move.
constexpr uint32_t kAllMask = kNamesMask | IN_MODIFY | IN_ATTRIB;
// Only folders are watched, links are not followed, and children already unlinked raise no further
// events.
constexpr uint32_t kWatchFlags = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::filesystem::path joined(const Parts& rel) {
    std::filesystem::path p;
    for (const auto& c : rel) p /= c;
    return p;
}

} // namespace

struct TreeWatch::Impl {
    std::filesystem::path root;
    Policy policy;
    os::Fd ino;
    os::Fd stop;
    int parent_wd = -1;
    int root_wd = -1;
    // Maps each watch descriptor to its folder's path parts below the root; the root itself maps
    // to no parts.
    std::map<int, Parts> watches;
    std::vector<std::filesystem::path> changes;

    Watch watch_of(const Parts& rel) const { return policy ? policy(joined(rel)) : Watch::All; }
    uint32_t mask_of(const Parts& rel) const { return (watch_of(rel) == Watch::All ? kAllMask : kNamesMask) | kWatchFlags; }
    std::filesystem::path full(const Parts& rel) const { return root / joined(rel); }

    Status open();
    bool read_events();
    bool handle(const inotify_event& ev);
    bool handle_parent(const inotify_event& ev);
    void handle_tree_change(const inotify_event& ev, const Parts& path);
    void add_tree(const Parts& rel, bool report_existing);
    void drop_watches(const Parts& prefix);
    void rewatch_root();
};

Status TreeWatch::Impl::open() {
    ino.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!ino.valid()) return Error::from_errno(errno);
    stop.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stop.valid()) return Error::from_errno(errno);
    root_wd = ::inotify_add_watch(ino.get(), root.c_str(), mask_of({}));
    if (root_wd < 0) return Error::from_errno(errno);
    watches[root_wd] = {};
    // The parent tells when the folder is made again after a removal.
    auto parent = root.parent_path().empty() ? std::filesystem::path(".") : root.parent_path();
    parent_wd = ::inotify_add_watch(ino.get(), parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    // Folders present at the start are watched without being reported as changes.
    add_tree({}, false);
    return {};
}

void TreeWatch::Impl::add_tree(const Parts& rel, bool report_existing) {
    if (!rel.empty()) {
        int wd = ::inotify_add_watch(ino.get(), full(rel).c_str(), mask_of(rel));
        // A folder that cannot be watched, for example one removed in the meantime, is skipped
        // along with everything below it.
        if (wd < 0) return;
        watches[wd] = rel;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(full(rel), ec), end; !ec && it != end; it.increment(ec)) {
        Parts child = rel;
        child.push_back(it->path().filename().string());
        // Entries made before the watch existed would otherwise go unreported.
        if (report_existing) changes.push_back(joined(child));
        // A folder the policy leaves unwatched, or a link to a folder, is reported but not
        // descended into.
        if (watch_of(child) != Watch::No && it->is_directory(ec) && !it->is_symlink(ec)) add_tree(child, report_existing);
    }
}

void TreeWatch::Impl::drop_watches(const Parts& prefix) {
    for (auto it = watches.begin(); it != watches.end();) {
        const Parts& p = it->second;
        // Matches by whole parts: prefix {"a"} drops {"a"} and {"a","b"} but not {"ab"}; an empty
        // prefix drops every watch.
        if (p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin())) {
            ::inotify_rm_watch(ino.get(), it->first);
            // With root_wd at -1, handle_parent will rewatch the root when it reappears.
            if (it->first == root_wd) root_wd = -1;
            it = watches.erase(it);
        } else {
            ++it;
        }
    }
}

// The folder was removed or moved away: watch it again once it is back, and
// report every entry found in it.
void TreeWatch::Impl::rewatch_root() {
    drop_watches({});
    root_wd = ::inotify_add_watch(ino.get(), root.c_str(), mask_of({}));
    // The root is not back yet; the parent watch calls this again once it is.
    if (root_wd < 0) return;
    watches[root_wd] = {};
    add_tree({}, true);
}

bool TreeWatch::Impl::handle_parent(const inotify_event& ev) {
    // Acts only on a folder with the root's name, and only while the root is unwatched.
    if (ev.len == 0 || root.filename() != ev.name || !(ev.mask & IN_ISDIR) || root_wd >= 0) return false;
    rewatch_root();
    return true;
}

void TreeWatch::Impl::handle_tree_change(const inotify_event& ev, const Parts& path) {
    // Only folders change the set of watches; files are just reported.
    if (!(ev.mask & IN_ISDIR) || ev.len == 0) return;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (watch_of(path) != Watch::No) add_tree(path, true);
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
        drop_watches(path);
    }
}

// Returns true for a change (anything but the kernel's own bookkeeping).
bool TreeWatch::Impl::handle(const inotify_event& ev) {
    // An overflow event carries no watch descriptor of ours, so it is handled before the lookup.
    if (ev.mask & IN_Q_OVERFLOW) { // events were lost
        changes.emplace_back();
        rewatch_root(); // folders made meanwhile were missed too
        return true;
    }
    if (ev.wd == parent_wd) return handle_parent(ev);
    auto it = watches.find(ev.wd);
    if (it == watches.end()) return false;
    // The kernel removed this watch, for a removed folder or after inotify_rm_watch; there is
    // nothing to report.
    if (ev.mask & IN_IGNORED) {
        if (ev.wd == root_wd) root_wd = -1;
        watches.erase(it);
        return false;
    }
    Parts path = it->second;
    if (ev.len > 0) path.push_back(ev.name);
    if (path.empty() && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        drop_watches({});
        std::error_code ec;
        // Something is already back at the root's path; otherwise the parent watch waits for it.
        if (std::filesystem::is_directory(root, ec)) rewatch_root();
        return true;
    }
    handle_tree_change(ev, path);
    changes.push_back(joined(path));
    return true;
}

bool TreeWatch::Impl::read_events() {
    // The descriptor is non-blocking, so the read fails once the queue is drained and the loop
    // ends.
    alignas(inotify_event) char buf[65536];
    bool changed = false;
    for (;;) {
        ssize_t n = ::read(ino.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return changed;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            changed = handle(*ev) || changed;
            // Each event is its header followed by ev->len bytes of name.
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

Result<std::unique_ptr<TreeWatch>> TreeWatch::open(const std::filesystem::path& folder, Policy policy) {
    auto impl = std::make_unique<Impl>();
    impl->root = folder;
    impl->policy = std::move(policy);
    PB_TRY(impl->open());
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<TreeWatch>(new TreeWatch(std::move(impl)));
}

std::optional<std::vector<std::filesystem::path>> TreeWatch::wait(std::optional<std::chrono::milliseconds> limit) {
    auto& w = *impl_;
    for (;;) {
        pollfd fds[2] = {{w.ino.get(), POLLIN, 0}, {w.stop.get(), POLLIN, 0}};
        // With no limit the thread sleeps until the next event.
        int r = ::poll(fds, 2, limit ? static_cast<int>(limit->count()) : -1);
        if (r < 0 && errno == EINTR) continue;
        // The stop eventfd is never read, so once it is written, every later wait ends here too.
        if (r < 0 || fds[1].revents) return std::nullopt;
        if (r == 0) return std::vector<std::filesystem::path>{};
        w.changes.clear();
        // Only the kernel's bookkeeping (or a change with no path to tell): wait on.
        if (w.read_events() && !w.changes.empty()) return std::move(w.changes);
    }
}

void TreeWatch::stop() {
    uint64_t one = 1;
    (void)!::write(impl_->stop.get(), &one, sizeof one);
}

TreeWatch::TreeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TreeWatch::~TreeWatch() = default;

} // namespace pb::platform
