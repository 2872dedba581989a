// The parts of the file layer that every system shares; the system calls
// themselves live in fs_posix.cpp (and its Windows counterpart).
#include "core/fs.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "core/kill_point.hpp"

namespace pb::fs {

namespace {
std::atomic<uint64_t> g_tmp_counter{0};
std::atomic<SyncObserver> g_sync_observer{nullptr};
std::atomic<FaultSeam> g_fault_seam{nullptr};
} // namespace

void set_sync_observer(SyncObserver observer) { g_sync_observer.store(observer); }
void set_fault_seam(FaultSeam seam) { g_fault_seam.store(seam); }

int detail::injected_fault(std::string_view call, const stdfs::path& path, const stdfs::path& to) {
    auto seam = g_fault_seam.load();
    return seam ? seam(call, path, to) : 0;
}

bool detail::faults_injected() { return g_fault_seam.load(std::memory_order_relaxed) != nullptr; }

Status sync(const Fd& f) {
    if (auto observe = g_sync_observer.load()) observe(f);
    return detail::flush_to_disk(f);
}

Kind kind_of(const stdfs::path& p, Follow follow) {
    auto info = probe(p, follow);
    return info ? info->kind : Kind::None;
}

stdfs::path temp_sibling(const stdfs::path& target, std::string_view suffix) {
    auto stem = path_to_utf8(target.filename());
    // Drop the target's own extension when the suffix repeats it ("a.json" -> "a.<n>.json.tmp").
    auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
    return target.parent_path() /
           path_from_utf8(fmt::format("{}.{}-{}{}", stem, process_id(), g_tmp_counter.fetch_add(1), suffix));
}

Status write_atomic_with(const stdfs::path& target, const std::function<Status(const Fd&)>& fill,
                         std::string_view tmp_suffix, bool rename_context, bool flush) {
    auto parent = target.parent_path();
    if (!parent.empty()) PB_TRY(create_dirs(parent));
    auto tmp = temp_sibling(target, tmp_suffix);
    PB_ASSIGN(Fd out, detail::create_nameless(parent.empty() ? stdfs::path(".") : parent, 0644));
    bool named = !out.valid(), fleeting = false;
    if (named) {
        PB_ASSIGN(out, detail::create_fleeting(tmp, 0644));
        fleeting = out.valid();
        if (!fleeting) {
            PB_ASSIGN(out, create_file(tmp, 0644, false));
        }
    }
    auto st = fill(out);
    if (st && flush) st = sync(out);
    kill_point("save-written");
    if (st && !named) {
        if (auto err = detail::link_nameless(out, tmp)) st = Error::from_system(err);
        named = st.ok();
    }
    if (st && fleeting) {
        if (auto err = detail::keep_file(out)) st = Error::from_system(err);
    }
    if (auto closed = out.close(); !closed && st) st = std::move(closed);
    if (!st) {
        // A half-written temporary file must not stay beside the target.
        if (named) (void)fs::remove_file(tmp);
        return st;
    }
    kill_point("save-named");
    if (auto err = fs::rename(tmp, target)) {
        auto e = Error::from_system(err);
        (void)fs::remove_file(tmp);
        if (!rename_context) return e;
        return std::move(e).context(fmt::format("saving {}", path_to_utf8(target)));
    }
    if (flush) (void)sync_dir(parent.empty() ? stdfs::path(".") : parent);
    return {};
}

Status write_atomic(const stdfs::path& target, std::string_view content, std::string_view tmp_suffix,
                    bool rename_context) {
    return write_atomic_with(target, [&](const Fd& out) { return write_all(out, content); }, tmp_suffix,
                             rename_context);
}

Result<std::string> read_file(const stdfs::path& p) {
    Info info;
    PB_ASSIGN(Fd in, open_regular(p, Follow::Yes, &info));
    std::string out;
    // One buffer of the file's size, not a chain of copies as it grows.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(info.size, uint64_t{256} << 20)));
    char buf[65536];
    for (;;) {
        PB_ASSIGN(size_t n, read_some(in, buf, sizeof buf));
        if (n == 0) return out;
        out.append(buf, n);
    }
}

Result<uint64_t> copy_file(const stdfs::path& src, const stdfs::path& dst) {
    Info info;
    PB_ASSIGN(Fd in, open_regular(src, Follow::Yes, &info));
    PB_ASSIGN(Fd out, create_file(dst, info.mode & 0777, true));
    PB_TRY(copy_fd(in, out, info.size));
    PB_TRY(out.close());
    PB_ASSIGN(auto copied, probe(dst, Follow::Yes));
    return copied.size;
}

PartFile::PartFile(stdfs::path target) : target_(std::move(target)) {
    part_ = target_;
    part_ += ".part";
}

Status PartFile::open(uint32_t perms) {
    discard();
    if (auto err = fs::remove_file(part_); err && err != std::errc::no_such_file_or_directory)
        return Error::from_system(err);
    auto made = create_file(part_, perms, false);
    // Most files of a batch share folders that exist already: the folder is
    // made only when the file cannot be created without it.
    if (!made && part_.has_parent_path() && !fs::exists(part_.parent_path())) {
        PB_TRY(create_dirs(part_.parent_path()));
        made = create_file(part_, perms, false);
    }
    if (!made) return std::move(made).error();
    fd_ = std::move(*made);
    owned_ = true;
    return {};
}

Status PartFile::commit(std::optional<uint32_t> perms) {
    if (fd_.valid()) PB_TRY(fd_.close());
    if (perms) PB_TRY(set_mode(part_, *perms));
    if (auto err = fs::rename(part_, target_)) return Error::from_system(err);
    owned_ = false;
    return {};
}

void PartFile::discard() {
    fd_.reset();
    if (owned_) (void)fs::remove_file(part_);
    owned_ = false;
}

PendingFile::PendingFile(const stdfs::path& target)
    : folder_path_(target.has_parent_path() ? target.parent_path() : stdfs::path(".")),
      name_(path_to_utf8(target.filename())) {}

PendingFile::~PendingFile() {
    fd_.reset();
    if (!temp_.empty() && dir_.valid()) (void)dir_.remove_file(temp_);
}

std::string PendingFile::temp_name() const {
    return fmt::format(".pending-{}-{}.tmp", process_id(), g_tmp_counter.fetch_add(1));
}

namespace {
// The first line of every mark: a file of that name holding anything else is
// not one of ours.
constexpr std::string_view kMarkTag = "pebblehorn owner ";
} // namespace

namespace {
// Writes `text` as the new file `file`, which appears whole or not at all: it
// is written without a name, or where files cannot be nameless under a
// temporary one (that goes with its handle until it is whole, where the
// system can mark it so), and linked or renamed into place once written.
// Anything already at `file` stays, and the answer is "file exists".
Status write_new_whole(const stdfs::path& file, std::string_view text) {
    const auto dir = file.has_parent_path() ? file.parent_path() : stdfs::path(".");
    PB_ASSIGN(Fd out, detail::create_nameless(dir, 0600));
    if (out.valid()) {
        PB_TRY(write_all(out, text));
        kill_point("mark-written");
        if (auto err = detail::link_nameless(out, file)) return Error::from_system(err);
        return out.close();
    }
    const auto tmp = temp_sibling(file, ".tmp");
    PB_ASSIGN(out, detail::create_fleeting(tmp, 0600));
    const bool fleeting = out.valid();
    if (!fleeting) {
        PB_ASSIGN(out, create_file(tmp, 0600, false));
    }
    auto st = write_all(out, text);
    kill_point("mark-written");
    if (st && fleeting) {
        if (auto err = detail::keep_file(out)) st = Error::from_system(err);
    }
    if (auto closed = out.close(); !closed && st) st = std::move(closed);
    if (st) {
        if (auto err = rename_new(tmp, file)) st = Error::from_system(err);
    }
    if (!st) (void)remove_file(tmp);
    return st;
}
} // namespace

Result<OwnerMark> OwnerMark::make(const stdfs::path& dir) {
    OwnerMark m;
    auto file = dir / stdfs::path(kOwnerMarkName);
    // Whole or absent: a process cut off while it writes the mark leaves none.
    PB_TRY(write_new_whole(file, fmt::format("{}{}\n", kMarkTag, process_id())));
    m.file_ = file;
    // Locked through a handle of its own, held until the mark goes (Windows
    // cannot rename the folder while a file inside it is open, so the writing
    // handle is closed first).
    auto lock = try_lock_exclusive(file);
    if (lock && lock->valid()) m.lock_ = std::move(*lock);
    return m;
}

std::error_code OwnerMark::remove() {
    lock_.reset(); // Windows removes no file that is open
    if (file_.empty()) return {};
    auto err = remove_file(std::exchange(file_, {}));
    return err == std::errc::no_such_file_or_directory ? std::error_code{} : err;
}

void OwnerMark::hold(const stdfs::path& dir) {
    if (file_.empty()) return;
    file_ = dir / stdfs::path(kOwnerMarkName);
    auto lock = try_lock_exclusive(file_);
    lock_ = lock && lock->valid() ? std::move(*lock) : Fd();
}

MarkState mark_state(const stdfs::path& dir) {
    auto file = dir / stdfs::path(kOwnerMarkName);
    auto info = probe(file, Follow::No);
    if (!info) return info.error().missing() ? MarkState::None : MarkState::Unknown;
    if (info->kind != Kind::File) return MarkState::None;
    auto lock = try_lock_exclusive(file);
    if (!lock) return MarkState::Unknown;
    if (!lock->valid()) return MarkState::Held;
    // Read through the locking handle: on Windows a locked file cannot be read
    // through any other.
    char text[64];
    auto n = read_some(*lock, text, sizeof text);
    if (!n) return MarkState::Abandoned; // nobody holds it, and it reads as nothing at all
    const std::string_view got(text, *n);
    // A mark whose text was cut off (written in two steps by an earlier
    // version, or not on the disk yet at a power cut): nothing, a start of
    // the text, or zeros. Its writer is gone all the same.
    if (got.starts_with(kMarkTag) || kMarkTag.starts_with(got) || got.find_first_not_of('\0') == std::string_view::npos)
        return MarkState::Abandoned;
    return MarkState::None;
}

namespace {

// The last step of a removal: the folder's mark (when it has one) goes only
// once nothing else is left, so a removal cut off part way leaves a folder
// still marked, or an empty one.
void drop(stdfs::path& dir, OwnerMark& mark) {
    if (dir.empty()) return;
    if (mark.marked()) {
        mark.unhold(); // Windows removes no file that is open
        (void)remove_marked_tree(dir);
        mark = {};
    } else {
        remove_tree_quiet(dir);
    }
    dir.clear();
}

} // namespace

std::string detail::random_letters(size_t n) {
    static std::atomic<uint64_t> counter{0};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    uint64_t v = ((static_cast<uint64_t>(rd()) << 32) ^ rd()) + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    std::string out;
    for (size_t i = 0; i < n; ++i, v /= 36) out += kChars[v % 36];
    return out;
}

Staging::~Staging() { drop(dir_, mark_); }

Staging& Staging::operator=(Staging&& o) noexcept {
    if (this != &o) {
        drop(dir_, mark_);
        dir_ = std::exchange(o.dir_, {});
        prefix_ = std::move(o.prefix_);
        mark_ = std::move(o.mark_);
    }
    return *this;
}

std::string marked_staging_name(std::string_view prefix) {
    return fmt::format("{}{}-{}", prefix, process_id(), detail::random_letters(6));
}

std::optional<int64_t> marked_staging_pid(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 6) return std::nullopt;
    auto middle = name.substr(prefix.size(), name.size() - prefix.size() - 6);
    if (middle.empty()) return 0;
    if (middle.size() < 2 || middle.back() != '-') return std::nullopt;
    // Digits only, and a number a process id can be.
    auto digits = middle.substr(0, middle.size() - 1);
    int64_t pid = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

Result<Staging> Staging::make_marked(const stdfs::path& parent, std::string_view prefix) {
    PB_ASSIGN(auto s, make(parent, fmt::format("{}{}-", prefix, process_id())));
    s.prefix_ = std::string(prefix);
    kill_point("staging-made");
    PB_ASSIGN(s.mark_, OwnerMark::make(s.dir_)); // on failure the folder goes with `s`
    return s;
}

Status Staging::place(const stdfs::path& target, std::optional<uint32_t> perms) {
    if (perms) (void)set_mode(dir_, *perms);
    mark_.unhold();
    if (auto err = fs::rename(dir_, target)) {
        mark_.hold(dir_);
        return Error::from_system(err);
    }
    dir_.clear();
    if (!mark_.marked()) return {};
    kill_point("staging-placed");
    // The mark is no part of what is placed. (When it cannot go, the next
    // start finds it unheld in the placed folder and removes it.)
    mark_.hold(target);
    (void)mark_.remove();
    return {};
}

std::error_code Staging::move_to(const stdfs::path& target) {
    mark_.unhold();
    auto err = rename_new(dir_, target);
    if (!err) dir_ = target;
    mark_.hold(dir_);
    return err;
}

Status Staging::set_aside() {
    auto parent = dir_.parent_path();
    for (int tries = 0; tries < 100; ++tries) {
        auto err = move_to(parent / path_from_utf8(marked_staging_name(prefix_)));
        if (!err) return {};
        if (err != std::errc::file_exists && err != std::errc::directory_not_empty) return Error::from_system(err);
    }
    return Error::from_system(std::make_error_code(std::errc::file_exists));
}

std::unique_lock<std::mutex> lock_key(const std::string& key) {
    static std::mutex table_mutex;
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
    std::mutex* m;
    {
        std::lock_guard g(table_mutex);
        auto& slot = table[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

Result<bool> copy_regular_at(const Dir& from, std::string_view name, const Dir& to) {
    Info info;
    auto in = from.open_regular(name, &info);
    if (!in) {
        // A link, FIFO, device or folder put there since the listing is skipped.
        auto kind = from.probe(name);
        if (kind && kind->kind != Kind::File) return false;
        return std::move(in).error();
    }
    PB_ASSIGN(Fd out, to.create_file(name, info.mode, true));
    PB_TRY(copy_fd(*in, out, info.size));
    PB_TRY(out.close());
    return true;
}

stdfs::path aside_name(const stdfs::path& p) {
    auto aside = p;
    aside += fmt::format(".bad-{}", unix_now());
    for (int i = 1; fs::exists(aside, Follow::No); ++i) {
        aside = p;
        aside += fmt::format(".bad-{}-{}", unix_now(), i);
    }
    return aside;
}

stdfs::path keep_aside(const stdfs::path& p) {
    if (!fs::exists(p, Follow::No)) return {};
    auto aside = aside_name(p);
    return fs::rename(p, aside) ? stdfs::path{} : aside;
}

int64_t unix_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
int64_t unix_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

bool is_missing(const std::error_code& err) { return err == std::errc::no_such_file_or_directory; }

// The first entry that stayed, and why. An entry that is gone already (another
// removal of the same tree took it meanwhile) counts as removed.
void keep_first(Status& first, Status st, const stdfs::path& entry) {
    if (first && !st && !st.error().missing())
        first = std::move(st).error().context(fmt::format("removing {}", path_to_utf8(entry)));
}
void keep_first(Status& first, const std::error_code& err, const stdfs::path& entry) {
    if (err) keep_first(first, Error::from_system(err), entry);
}

// Whether an attempt failed for another reason than nothing being there.
bool failed(const std::error_code& err) { return err && !is_missing(err); }
template <class T>
bool failed(const Result<T>& r) {
    return !r && !r.error().missing();
}

// Runs `act` on the entry `name` of `dir`, once more after what keeps it
// from the entry was lifted (see Dir::make_removable).
template <class Act>
auto on_removable(const Dir& dir, std::string_view name, const Act& act) {
    auto done = act();
    if (failed(done) && dir.make_removable(name)) done = act();
    return done;
}

// The same for the entry `p` itself, lifted through the folder that holds
// it: that folder is left as it is.
template <class Act>
auto on_removable(const stdfs::path& p, const Act& act) {
    auto done = act();
    if (failed(done) && p.has_filename()) {
        auto parent = Dir::open(p.has_parent_path() ? p.parent_path() : stdfs::path("."));
        if (parent && parent->make_removable(path_to_utf8(p.filename()))) done = act();
    }
    return done;
}

// Whether the folder at `at`, whose mount is `m`, lies on the mount `top`
// (the tree's): a folder that does not is a mount point, never entered and
// never changed.
Status on_mount(const Result<Mount>& m, const Mount& top, const stdfs::path& at) {
    if (!m) return m.error();
    if (*m != top || detail::injected_fault("device", at)) return Error(std::string(kMountedThere));
    return {};
}

// Opens the sub-folder `name` of `dir` (at `at`) to empty it, once more after
// what keeps it from being opened was lifted, unless it lies on another mount
// than `top`: the root of a mounted file system is the mount's, and nothing of
// it is changed. The mount is asked by name before the folder is opened (an
// open waits for the file system, which on a network share whose server is
// gone never answers), and again through the open folder (a mount made
// between the two is not entered either).
Result<Dir> open_to_empty(const Dir& dir, std::string_view name, const stdfs::path& at, const Mount& top) {
    PB_TRY(on_mount(dir.mount(name), top, at));
    auto sub = dir.open_dir(name);
    if (failed(sub) && dir.make_removable(name)) sub = dir.open_dir(name);
    if (!sub) return sub;
    PB_TRY(on_mount(sub->mount(), top, at));
    return sub;
}

// The top folder `p` of a removal ("a/b/" is "a/b"), and the mount of the
// folder that holds it (what a link there points at).
struct Top {
    stdfs::path self;
    Mount outside;
};
Result<Top> top_of(const stdfs::path& p) {
    Top top{p.has_filename() || !p.has_parent_path() ? p : p.parent_path(), {}};
    PB_ASSIGN(top.outside, mount_of(top.self.has_parent_path() ? top.self.parent_path() : stdfs::path("."), Follow::Yes));
    return top;
}

// Opens the top folder `p` of a removal, as open_to_empty does below it: a
// mount point is left as it is, and what is lifted is lifted through the
// folder that holds it, which stays as it is. `top` gets its mount.
Result<Dir> open_top(const stdfs::path& p, Mount& top) {
    PB_ASSIGN(const Top t, top_of(p));
    PB_TRY(on_mount(mount_of(t.self, Follow::No), t.outside, p));
    PB_ASSIGN(Dir dir, on_removable(t.self, [&] { return Dir::open(t.self, Follow::No); }));
    PB_ASSIGN(top, dir.mount());
    PB_TRY(on_mount(top, t.outside, p));
    return dir;
}

// Empties `dir` (at `at`, on the mount `top`) but for the entry `keep`:
// sub-folders are opened through their parent, never through a link, and
// never on another mount. Read-only entries go too. An entry's kind comes
// from the listing; one that the listing does not tell (or tells only as
// "other") is looked at first.
void empty_dir(const Dir& dir, const stdfs::path& at, const Mount& top, Status& first, std::string_view keep = {}) {
    (void)dir.make_entries_removable();
    auto entries = dir.list();
    if (!entries) {
        keep_first(first, std::move(entries).error(), at);
        return;
    }
    auto path_of = [&](const DirEntry& e) { return at / path_from_utf8(e.name); };
    for (const auto& e : *entries) {
        if (!keep.empty() && e.name == keep) continue;
        Kind kind = e.kind;
        if (kind == Kind::None || kind == Kind::Other) {
            auto info = dir.probe(e.name);
            if (!info) {
                if (!info.error().missing()) keep_first(first, std::move(info).error(), path_of(e));
                continue; // else gone meanwhile
            }
            kind = info->kind;
        }
        if (kind != Kind::Dir) {
            if (auto err = dir.remove_file(e.name, ReadOnly::Goes)) keep_first(first, err, path_of(e));
            kill_point("tree-file-removed"); // part way through a removal
            continue;
        }
        const auto entry = path_of(e);
        {
            auto sub = open_to_empty(dir, e.name, entry, top);
            if (!sub) {
                keep_first(first, std::move(sub).error(), entry);
                continue;
            }
            empty_dir(*sub, entry, top, first);
        } // closed first: Windows keeps an open folder until its last handle goes
        keep_first(first, on_removable(dir, e.name, [&] { return dir.remove_dir(e.name); }), entry);
    }
}

} // namespace

Status check_not_mount_point(const stdfs::path& p) {
    PB_ASSIGN(const Top t, top_of(p));
    return on_mount(mount_of(t.self, Follow::No), t.outside, p);
}

Status remove_tree(const stdfs::path& p) {
    auto info = probe(p, Follow::No);
    if (!info) return info.error().missing() ? Status{} : Status(std::move(info).error());
    Status first;
    if (info->kind != Kind::Dir) {
        keep_first(first, remove_file(p, ReadOnly::Goes), p);
        return first;
    }
    {
        Mount top;
        auto dir = open_top(p, top);
        if (!dir) return std::move(dir).error().context(fmt::format("removing {}", path_to_utf8(p)));
        empty_dir(*dir, p, top, first);
    } // closed first: Windows keeps an open folder until its last handle goes
    keep_first(first, on_removable(p, [&] { return remove_dir(p); }), p);
    return first;
}

Status remove_marked_tree(const stdfs::path& p) {
    Status first;
    {
        Mount top;
        auto dir = open_top(p, top);
        if (!dir) return std::move(dir).error().context(fmt::format("removing {}", path_to_utf8(p)));
        empty_dir(*dir, p, top, first, kOwnerMarkName);
        if (!first) return first; // still marked: a later start tries again
        kill_point("staging-emptied");
        keep_first(first, dir->remove_file(kOwnerMarkName), p / stdfs::path(kOwnerMarkName));
    } // closed first: Windows keeps an open folder until its last handle goes
    if (!first) return first;
    kill_point("staging-unmarked");
    keep_first(first, on_removable(p, [&] { return remove_dir(p); }), p);
    return first;
}

Status create_dirs(const stdfs::path& p) {
    // "a/b/" names the folder "a/b".
    const stdfs::path dir = !p.has_filename() && p.has_parent_path() && p.parent_path() != p ? p.parent_path() : p;
    if (dir.empty()) return {};
    // Something else than a folder in the way is "Not a directory".
    auto outcome = [&](const std::error_code& err) -> Status {
        if (!err) return {};
        if (err != std::errc::file_exists) return Error::from_system(err);
        if (kind_of(dir, Follow::Yes) == Kind::Dir) return {};
        return Error::from_system(std::make_error_code(std::errc::not_a_directory));
    };
    auto err = create_dir(dir);
    if (err != std::errc::no_such_file_or_directory) return outcome(err);
    // A missing parent is made first; the root itself always exists.
    auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return Error::from_system(err);
    PB_TRY(create_dirs(parent));
    return outcome(create_dir(dir));
}

Result<std::vector<DirEntry>> list_dir(const stdfs::path& p) {
    PB_ASSIGN(auto dir, Dir::open(p));
    return dir.list();
}

} // namespace pb::fs
