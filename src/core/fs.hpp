#pragma once
// The file layer: the only code above src/platform that talks to the
// operating system about files. One probe, one typed listing, one handle
// class, one link-safe folder handle, one regular-file copy, one atomic
// write, one partial-file writer, one staging folder and one lock; plus
// per-file in-process locks and keeping unreadable files aside.
//
// Nothing here names a system type: each system has its own implementation
// file (fs_posix.cpp) behind these declarations.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/handle.hpp"

namespace pb::fs {

namespace stdfs = std::filesystem;

// ---- paths and text --------------------------------------------------------

// Text (UTF-8: names from the player, a pack, a JSON file, the environment)
// made into a path, and a path made into text (JSON, logs, messages). Every
// such crossing goes through these two: the path's own narrow conversions
// read and write the system's code page on Windows, not UTF-8. On Linux a
// path is its bytes both ways. Invalid text is replaced, never refused.
stdfs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const stdfs::path& p);

// ---- one path form, names as the file system compares them ---------------

// The form in which every call of this layer hands `p` to the system. On
// Windows: absolute, with the "\\?\" prefix ("\\?\UNC\" for a network
// path), backslashes only, "." and ".." parts resolved by text, repeated and
// trailing separators dropped. In that form the system takes each name as it
// is: "CON" and "nul.jar" are files, "keep.jar." is not "keep.jar", and a
// path may be 32,000 characters long. On Linux the path unchanged. For the
// few callers outside this layer that hand a path to the system themselves
// (the folder watcher).
stdfs::path system_form(const stdfs::path& p);

// `p` made absolute by text against the working folder (of its drive, on
// Windows), as a plain path that other programs read the same: nothing
// trimmed, no link resolved, nothing looked at on disk. An absolute path is
// returned as it is.
stdfs::path absolute(const stdfs::path& p);

// Whether a file of this name can be reached through a plain path (as other
// programs, Java among them, open paths): on Windows a name that ends in a
// dot or a space cannot, since the system trims those from plain paths and so
// finds another file; on Linux every name can.
bool plain_paths_reach(std::string_view name);

// The path of the existing entry `p` with every link and junction on the way
// resolved, as the system resolves them when it opens the path (on Windows
// the "\\?\" form). The bare system error; nothing there is "missing".
Result<stdfs::path> canonical(const stdfs::path& p);

// Whether the file system takes two names as one: byte for byte on Linux,
// regardless of case on Windows. name_key gives the text under which such
// names are equal (for sets and maps of names).
bool same_name(std::string_view a, std::string_view b);
std::string name_key(std::string_view name);
// The same for whole relative paths written with "/" (a pack's paths).
inline std::string path_key(std::string_view rel) { return name_key(rel); }

// Whether `p` is `root` or lies below it, comparing whole components as the
// file system compares names. Both are taken as written (see canonical).
bool is_within(const stdfs::path& root, const stdfs::path& p);

// ---- handles -------------------------------------------------------------

using os::Fd;
using os::kNoHandle;
using os::NativeHandle;

// Hands the handle to the C runtime as a descriptor, for C libraries that take
// one (libzip's zip_fdopen); close_crt_fd closes one that was not taken.
int to_crt_fd(Fd&& f);
void close_crt_fd(int fd);
// The process's standard output (not owned).
NativeHandle standard_output();

// Reads up to `n` bytes; 0 at the end. Interrupted reads are retried.
Result<size_t> read_some(const Fd& f, char* buf, size_t n);
// Writes all of `data`. The bare system error.
Status write_all(NativeHandle h, std::string_view data);
inline Status write_all(const Fd& f, std::string_view data) { return write_all(f.get(), data); }
// The same, answering the system's code (for callers that hand it on, such
// as an archive library's write callback).
std::error_code write_all_code(const Fd& f, std::string_view data);
// Flushes the file's data to the disk.
Status sync(const Fd& f);
// What tests see of the flushes: called with every handle sync() is about to
// flush (none by default). The shipped program never sets one.
using SyncObserver = void (*)(const Fd& f);
void set_sync_observer(SyncObserver observer);
// Tests: a stand-in for the system's answer to some calls of this layer,
// called with the call's name and its paths (`to` empty for a call with
// one; a call through an open folder gives the entry's name alone):
//   "rename"           rename and rename_new;
//   "create_nameless"  a file without a name (see detail::create_nameless);
//   "remove"           every removal of a file, link or folder;
//   "lookup"           a look-up of an entry by name in an open folder
//                      (Dir::probe); a listing then gives that entry no kind,
//                      as a file system whose listings carry none does;
//   "device"           a removal about to enter a folder (the path of the
//                      folder, its own top folder included): the folder
//                      reads as a mount point, another file system mounted
//                      there.
// A nonzero errno value is answered as that call's failure (on Windows EACCES
// and EPERM as ERROR_ACCESS_DENIED); 0 lets the call go ahead. The shipped
// program never sets one.
using FaultSeam = int (*)(std::string_view call, const stdfs::path& path, const stdfs::path& to);
void set_fault_seam(FaultSeam seam);
namespace detail {
// The seam's answer for a call (0 without a seam).
int injected_fault(std::string_view call, const stdfs::path& path, const stdfs::path& to = {});
// Whether a seam is set (calls made for every entry of a folder ask this
// first, so that they make no path for it otherwise).
bool faults_injected();
// The system's own flush, which sync() calls after the observer.
Status flush_to_disk(const Fd& f);
// A new file without a name in the folder `dir`, to write, with `perms` (as
// narrowed by the process's mask): a process cut off while it writes leaves
// nothing. An empty handle where the system or the file system has no such
// files. The bare system error.
Result<Fd> create_nameless(const stdfs::path& dir, uint32_t perms);
// Gives the nameless file `f` the new name `p`. The system's code.
std::error_code link_nameless(const Fd& f, const stdfs::path& p);
// Where files cannot be nameless, a new file `p` (never through a link) made
// to go when its last handle closes, also when the process is killed, until
// keep_file() is called: an empty handle where the system has no such mark.
// The bare system error.
Result<Fd> create_fleeting(const stdfs::path& p, uint32_t perms);
// Lets the file `f` made by create_fleeting stay when its handle closes.
std::error_code keep_file(const Fd& f);
// `n` random lowercase letters and digits, for names of new folders.
std::string random_letters(size_t n);
} // namespace detail

// Positioned work on an open file: readers of byte ranges, and writers that go
// back over what they wrote (an archive's central directory).
enum class Whence : uint8_t { Start, Current, End };
// Reads up to `n` bytes at `offset`, the file's position unchanged; 0 at the end.
Result<size_t> read_at(const Fd& f, uint64_t offset, char* buf, size_t n);
// Moves the file's position; `at` gets the new one. The system's code.
std::error_code seek(const Fd& f, int64_t offset, Whence whence, uint64_t* at = nullptr);
// Cuts (or extends with zeros) the file to `size` bytes. The system's code.
std::error_code truncate(const Fd& f, uint64_t size);

// ---- probe ---------------------------------------------------------------

// What an entry is. Links are reported as links unless followed.
enum class Kind : uint8_t { None, File, Dir, Link, Other };
enum class Follow : uint8_t { No, Yes };

// Identity of a file on this machine (device and inode, or volume and index).
struct FileId {
    uint64_t device = 0;
    uint64_t index = 0;
    bool operator==(const FileId&) const = default;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : index < o.index; }
};

struct Info {
    Kind kind = Kind::None;
    uint64_t size = 0;
    int64_t mtime_ms = 0;  // last change of the contents, Unix milliseconds
    uint32_t mode = 0;     // permission bits (0777 and the set-id/sticky bits)
    FileId id;
};

// The entry at `p`; by default a link is reported as a link, not followed.
// The bare system error (missing: "No such file or directory (os error 2)").
Result<Info> probe(const stdfs::path& p, Follow follow = Follow::No);
Result<Info> probe(const Fd& f);
// The kind alone; Kind::None when nothing is there or it cannot be read.
Kind kind_of(const stdfs::path& p, Follow follow = Follow::No);
// Whether anything is at `p` (following links, like std::filesystem::exists).
inline bool exists(const stdfs::path& p, Follow follow = Follow::Yes) { return kind_of(p, follow) != Kind::None; }

// The mount that holds an entry: on Linux its file system's device and the
// mount's own number (a bind mount of a folder of the same file system has a
// number of its own; 0 where the system does not tell it); on Windows its
// volume. A folder held by another mount than the folder that holds it is a
// mount point: another file system, or another mount of one, begins there.
struct Mount {
    uint64_t device = 0;
    uint64_t id = 0;
    bool operator==(const Mount&) const = default;
};
// The mount of the entry at `p` (of what a link there points at with Follow::Yes).
// The bare system error.
Result<Mount> mount_of(const stdfs::path& p, Follow follow = Follow::No);

// ---- listing -------------------------------------------------------------

// One entry of a folder listing: its name and its kind, never following a
// link (the system's listing type, else a probe of the entry; Kind::None
// when neither tells it).
struct DirEntry {
    std::string name;
    Kind kind = Kind::None;
};

// ---- folders -------------------------------------------------------------

// Whether a removal takes an entry marked read-only: what the player asked
// to remove, and this program's own staging and trash, go whatever they hold.
enum class ReadOnly : uint8_t { Stays, Goes };

// An open folder. Everything done through it by name works on its direct
// entries and never goes through a link, whatever the folder's path does
// meanwhile: walks, copies and removals below a root use it.
class Dir {
public:
    Dir() = default;
    // Opens the folder at `p`; with Follow::No a link in its place is refused.
    static Result<Dir> open(const stdfs::path& p, Follow follow = Follow::Yes);
    bool valid() const { return fd_.valid(); }
    const Fd& fd() const { return fd_; }

    // The entries, "." and ".." left out, in listing order, read in one go
    // (callers may change the folder while they walk the list).
    Result<std::vector<DirEntry>> list() const;
    // The same, appended to `out`; a failure part way keeps what was read.
    Status list_into(std::vector<DirEntry>& out) const;
    // The sub-folder `name`; a link there is refused.
    Result<Dir> open_dir(std::string_view name) const;
    // The entry `name`, not followed.
    Result<Info> probe(std::string_view name, Follow follow = Follow::No) const;
    // The mount that holds this folder (see fs::mount_of), or with a name the
    // one that holds its entry `name`, not followed (a mount point's own).
    Result<Mount> mount(std::string_view name = {}) const;
    // Opens the regular file `name` to read; a link, FIFO, device or folder is
    // refused without blocking ("not a regular file", or EISDIR for a folder).
    Result<Fd> open_regular(std::string_view name, Info* info = nullptr) const;
    // Opens the regular file at the relative path `rel` ("a/b/c") below this
    // folder to read, refusing a link anywhere on the way (see open_beneath).
    Result<Fd> open_regular_beneath(const std::string& rel, Info* info = nullptr) const;
    // Creates the file `name` to write (never through a link); `replace`
    // truncates an existing file, otherwise an existing entry is an error.
    Result<Fd> create_file(std::string_view name, uint32_t perms, bool replace) const;
    // Creates the sub-folder `name`; one already there is no error.
    Status make_dir(std::string_view name, uint32_t perms = 0755) const;
    // Removes the file (or link) / the empty folder `name`. The system's code.
    std::error_code remove_file(std::string_view name) const;
    std::error_code remove_dir(std::string_view name) const;
    // The same for a file (or link); with ReadOnly::Goes one marked read-only
    // goes too. On Windows, where the mark belongs to the file and not to the
    // name, it is lifted through a handle to the entry itself (never through
    // a link) only for the removal, and put back when the file stays: under
    // another name (a hard link outside what is removed) or whole (the
    // removal refused). On POSIX a file's own mode never keeps it.
    std::error_code remove_file(std::string_view name, ReadOnly read_only) const;
    // For removals of what is about to go, never through a link: lifts what
    // keeps the folder `name` from being removed or opened, as far as its
    // owner may. On Windows its read-only attribute is cleared; on POSIX it
    // gets read, write and search permission for its owner. A file there is
    // left as it is (see remove_file). Whether anything changed.
    bool make_removable(std::string_view name) const;
    // The same for this folder's entries: on POSIX the owner gets read, write
    // and search permission on this folder (nothing keeps them on Windows).
    // Whether anything changed.
    bool make_entries_removable() const;
    Status sync() const;
    // Whether this folder is `other` or lies anywhere below it, as the two
    // stand now: found from the open folders themselves, so a link or a
    // rename on the way to either changes nothing.
    Result<bool> is_within(const Dir& other) const;

private:
    explicit Dir(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// Opens root/rel to read without blocking and without following any link on
// the way, nor leaving root; kNoHandle on failure, with the system's last
// error (errno) saying why. In one call where the kernel offers it
// (openat2), else open_beneath_by_parts: one component at a time.
NativeHandle open_beneath(NativeHandle root, const std::string& rel);
NativeHandle open_beneath_by_parts(NativeHandle root, const std::string& rel);

// Renames the entry `from_name` of `from` to `to_name` in `to`. The system's
// code (callers tell "not empty" and "exists" apart).
std::error_code rename_at(const Dir& from, std::string_view from_name, const Dir& to, std::string_view to_name);

// The entries of the folder at `p` (see Dir::list). Follows a link to the folder itself.
Result<std::vector<DirEntry>> list_dir(const stdfs::path& p);

// Creates the file `p` to write, by default never through a link at its place;
// `replace` truncates an existing file, otherwise an existing entry is an error.
Result<Fd> create_file(const stdfs::path& p, uint32_t perms, bool replace, Follow follow = Follow::No);

// Creates the folder `p` (its parent must exist). The system's code: "file
// exists" when anything is there already (a claim that lost a race).
std::error_code create_dir(const stdfs::path& p, uint32_t perms = 0755);
// Creates the folder `p` and every missing parent; a folder already there is
// no error. The bare system error.
Status create_dirs(const stdfs::path& p);
// A second name `to` for the regular file `from` (same volume). The system's code.
std::error_code hard_link(const stdfs::path& from, const stdfs::path& to);
// The target a symbolic link holds, as written; a link made with that target.
// The bare system error / the system's code.
Result<stdfs::path> read_link(const stdfs::path& link);
std::error_code make_link(const stdfs::path& target, const stdfs::path& link);

// Renames a file or folder (replacing a file at the target). The system's code.
std::error_code rename(const stdfs::path& from, const stdfs::path& to);
// Renames a file or folder to a name where nothing is: anything there (an
// empty folder too) is left as it is and the answer is "file exists".
std::error_code rename_new(const stdfs::path& from, const stdfs::path& to);
// Whether `err`, what a rename of a folder answered, is how the system refuses
// it while another program has the folder or a file in it open: on Windows a
// sharing violation, or access denied (the answer while a file inside is
// open: Explorer's preview, an antivirus, an editor); never on POSIX, where
// an open file keeps no folder from being renamed.
bool folder_in_use(const std::error_code& err);
// Removes a file or link. The system's code.
std::error_code remove_file(const stdfs::path& p);
// The same; with ReadOnly::Goes a read-only file goes too (see
// Dir::remove_file).
std::error_code remove_file(const stdfs::path& p, ReadOnly read_only);
// Removes the empty folder `p`. The system's code.
std::error_code remove_dir(const stdfs::path& p);
// Removes what replacing `target` while it was in use left beside it: on
// Windows a file in use (a running program) is moved aside as
// "<name>.old-<pid>-<n>" and stays while its program runs; the copies that
// nothing holds any more go, the others stay for a later call. Nothing to do
// elsewhere (a rename replaces a file in use).
void remove_replaced_copies(const stdfs::path& target);
// Sets the permission bits (no-op where the system has none).
Status set_mode(const stdfs::path& p, uint32_t perms);
Status set_mode(const Fd& f, uint32_t perms);
// Flushes a folder's entries (after a rename into it). Errors are the bare system error.
Status sync_dir(const stdfs::path& dir);

// ---- reading and copying -------------------------------------------------

// Opens a regular file to read. The open does not block, so a FIFO or device
// in place of a file cannot hold the caller; anything but a regular file is
// refused: a folder with "Is a directory (os error 21)", the rest with "not a
// regular file". With Follow::No a link is refused too. `info` gets the probe.
Result<Fd> open_regular(const stdfs::path& p, Follow follow = Follow::Yes, Info* info = nullptr);

// Reads a whole regular file (see open_regular). Errors are the bare system error.
Result<std::string> read_file(const stdfs::path& p);

// Copies an open file's bytes to another open file: `size` bytes in the
// kernel where it can, then plain reads to the end, so a file that grew
// meanwhile is copied whole. The bare system error.
Status copy_fd(const Fd& in, const Fd& out, uint64_t size);

// Copies the regular file `name` of `from` to `to` (same name, same
// permission bits, replacing a file there), never through a link. Answers
// false, copying nothing, when the entry is not a regular file (a link, FIFO,
// device or folder put there since it was listed).
Result<bool> copy_regular_at(const Dir& from, std::string_view name, const Dir& to);

// Copies the regular file `src` over `dst` (following links to it, like a
// player's choice of file; a FIFO, device or folder is refused as in
// open_regular). Answers the bytes copied or the bare system error.
Result<uint64_t> copy_file(const stdfs::path& src, const stdfs::path& dst);

// ---- writing -------------------------------------------------------------

// A temporary sibling name for `target`: "<stem>.<pid>-<n><suffix>", the
// target's own extension dropped ("a.json" + ".json.tmp" -> "a.<pid>-<n>.json.tmp").
stdfs::path temp_sibling(const stdfs::path& target, std::string_view suffix);

// Writes `target` atomically: creates the parent folder, writes a uniquely
// named sibling ending in `tmp_suffix` (".json.tmp", or ".txt.tmp" for
// options.txt) through `fill`, fsyncs it, renames it over the target and
// fsyncs the folder. Where the folder can hold a file without a name (see
// detail::create_nameless) the sibling is written as one and takes its name
// only once flushed, just before the rename; elsewhere it is made to go with
// its handle until then (detail::create_fleeting): a process cut off while it
// writes leaves nothing. A failed step removes the temporary file. Folder or
// temporary-file failures are the bare system error (or fill's own); a
// failed rename is "saving {target}" over the system error (bare when
// rename_context is false). Without `flush` nothing is fsynced: for files that
// are cheap to make again (a pack's unpacked files), where only the all-or-
// nothing placing matters.
Status write_atomic_with(const stdfs::path& target, const std::function<Status(const Fd&)>& fill,
                         std::string_view tmp_suffix = ".json.tmp", bool rename_context = true, bool flush = true);
Status write_atomic(const stdfs::path& target, std::string_view content,
                    std::string_view tmp_suffix = ".json.tmp", bool rename_context = true);

// A file written as "<target>.part" and renamed over the target once whole.
// What sits at the partial name is left over from an earlier attempt: it is
// replaced, and a link there is never written through. Unless committed, the
// partial file is removed when this object goes.
class PartFile {
public:
    explicit PartFile(stdfs::path target);
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the partial file new with `perms`, making its folder when missing.
    Status open(uint32_t perms = 0644);
    bool is_open() const { return fd_.valid(); }
    Status write(std::string_view data) { return write_all(fd_, data); }
    Status sync() { return fs::sync(fd_); }
    // Closes the partial file; it stays until committed or discarded.
    Status close() { return fd_.close(); }
    // Closes it (when open), sets `perms` when given, then renames it over the target.
    Status commit(std::optional<uint32_t> perms = std::nullopt);
    // Closes and removes the partial file.
    void discard();
    const stdfs::path& path() const { return part_; }
    const stdfs::path& target() const { return target_; }

private:
    stdfs::path target_, part_;
    Fd fd_;
    bool owned_ = false; // created here, not yet renamed or removed
};

// A new file that takes its name only once it is complete, in a folder held
// open from the start: it is made, named and flushed in that folder whatever
// happens to the folder's path meanwhile (a check made on the folder still
// holds at the rename). Where the folder can hold a file without a name it is
// written as one (a crash leaves nothing behind); elsewhere under a hidden
// name of fixed length ".pending-<pid>-<n>.tmp" (so any name the target can
// have, it can have too), removed when this object goes uncommitted.
// Nothing ever appears at the target's own name before commit.
class PendingFile {
public:
    // The file `name` in the open folder `folder`.
    PendingFile(Dir folder, std::string name) : dir_(std::move(folder)), name_(std::move(name)) {}
    // The file `target`; its folder (links followed) is opened by open().
    explicit PendingFile(const stdfs::path& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the file, readable and writable, with `perms` (as narrowed by
    // the process's mask) in the folder, which must exist.
    Status open(uint32_t perms = 0644);
    const Fd& fd() const { return fd_; }
    // Flushes the file, gives it the target's name (replacing a file there),
    // closes it and flushes the folder. The bare system error.
    Status commit();

private:
    std::string temp_name() const;
    stdfs::path folder_path_; // to open, when made from a path
    Dir dir_;
    std::string name_;
    std::string temp_; // the hidden name, once it has one
    Fd fd_;
};

// ---- folders made, removed and locked ------------------------------------

// The file that marks a folder as the work in progress of a process of this
// program (a staging folder, a claimed instance folder).
inline constexpr std::string_view kOwnerMarkName = ".pebblehorn-owner";

// The mark inside a folder this process made and works in: the file
// kOwnerMarkName, naming the process, locked while this object lives. The
// system lets go of the lock when the process ends, however it ends, so a mark
// that nobody holds was left by a process that is gone. Letting the object go
// without remove() leaves the file, unheld (as a crash would).
class OwnerMark {
public:
    OwnerMark() = default;
    OwnerMark(OwnerMark&& o) noexcept : file_(std::exchange(o.file_, {})), lock_(std::move(o.lock_)) {}
    OwnerMark& operator=(OwnerMark&& o) noexcept {
        file_ = std::exchange(o.file_, {});
        lock_ = std::move(o.lock_);
        return *this;
    }
    // Writes the mark into the folder `dir`, where none may be yet, and takes
    // its lock. Where the file system has no locks the mark is written
    // unheld, and no process can then tell that its owner is gone.
    static Result<OwnerMark> make(const stdfs::path& dir);
    bool marked() const { return !file_.empty(); }
    // Removes the file and lets go of it: the folder is no longer marked.
    std::error_code remove();
    // Lets go of the lock and leaves the file, which then reads as abandoned
    // (Windows renames no folder while a file inside it is open); hold() takes
    // it again in the folder `dir`, where the folder now is.
    void unhold() { lock_.reset(); }
    void hold(const stdfs::path& dir);

private:
    stdfs::path file_;
    Fd lock_;
};

// What the mark in a folder says.
enum class MarkState : uint8_t {
    None,      // no mark (nothing of that name, or not a regular file of ours)
    Held,      // its process is alive
    Abandoned, // its process is gone
    Unknown,   // it cannot be opened or locked
};
MarkState mark_state(const stdfs::path& dir);

// A private (owner-only) folder with a unique name "<prefix>XXXXXX" inside
// `parent`, removed with whatever is left in it when this object goes unless
// it was placed.
//
// A marked one is named "<prefix><pid>-XXXXXX" and holds this process's
// OwnerMark from a moment after it is made until it is placed or removed; its
// removal takes the mark last. Whatever moment the process ends at, what it
// leaves is either marked, or empty (holding at most a mark file it had not
// written yet) under a name that says which process made it: the start-up
// sweep tells both apart from anything of the player's.
class Staging {
public:
    Staging() = default;
    ~Staging();
    Staging(Staging&& o) noexcept
        : dir_(std::exchange(o.dir_, {})), prefix_(std::move(o.prefix_)), mark_(std::move(o.mark_)) {}
    Staging& operator=(Staging&& o) noexcept;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    // Creates `parent` when missing, then the folder.
    static Result<Staging> make(const stdfs::path& parent, std::string_view prefix);
    // The same, with this process's OwnerMark inside until it is placed or
    // removed: a process that ends before either leaves it for a later one
    // to find (and remove) as abandoned.
    static Result<Staging> make_marked(const stdfs::path& parent, std::string_view prefix);
    const stdfs::path& dir() const { return dir_; }
    // Gives the folder `perms`, renames it to `target` (an empty folder there
    // is replaced) and then removes the mark from it; the folder is then no
    // longer this object's. Cut off between the rename and the mark's removal,
    // the placed folder holds a mark that nobody holds.
    Status place(const stdfs::path& target, std::optional<uint32_t> perms = std::nullopt);
    // A marked folder renamed to `target`, where nothing may be (the system's
    // code: "file exists" when anything is there), still marked and still this
    // object's.
    std::error_code move_to(const stdfs::path& target);
    // A marked folder moved back beside its parent's other staging folders,
    // under a fresh "<prefix><pid>-XXXXXX" name (after move_to: the folder's
    // place is given up again without a moment in which it is unmarked).
    Status set_aside();
    // Lets go of the folder as a process cut off would: it stays with
    // everything in it, its mark held by nobody, for a later start to find.
    void leave() {
        dir_.clear();
        mark_ = {};
    }

private:
    stdfs::path dir_;
    std::string prefix_; // of a marked folder
    OwnerMark mark_;
};

// The name of a marked staging folder of this process: "<prefix><pid>-"
// followed by six random letters and digits.
std::string marked_staging_name(std::string_view prefix);
// The process id in `name` when it is a name marked_staging_name(prefix)
// gives (0 for the "<prefix>XXXXXX" of earlier versions, which had none);
// nothing for any other name.
std::optional<int64_t> marked_staging_pid(std::string_view name, std::string_view prefix);

// Removes the folder `p` (never following a link) that holds an OwnerMark
// nobody holds any more (see mark_state), or a marked staging folder of this
// process once its mark was let go: everything else first, then the mark,
// then the empty folder. Read-only entries go too, and mount points stay
// untouched, as in remove_tree. When anything else stays, the mark stays with
// it (a later start tries again) and the answer names the first entry that
// stayed and why.
Status remove_marked_tree(const stdfs::path& p);

// What a removal answers for a mount point it leaves (over "removing {path}").
inline constexpr std::string_view kMountedThere = "another file system is mounted there; nothing on it is removed";

// Fails with kMountedThere when the folder `p` is a mount point (on another
// mount than the folder that holds it), touching nothing; the bare system
// error when that cannot be told.
Status check_not_mount_point(const stdfs::path& p);

// Removes a file or a folder tree, never following a symbolic link: a link is
// removed, never what it points at, and a link swapped in for a folder during
// the walk is never entered. Nor is a mount point (a folder on another mount
// than `p`, see Mount: a shared folder bound there, a network or cloud
// drive): it stays as it is, with everything on it, and answers
// kMountedThere; `p` itself on another mount than the folder that holds it
// is left whole so. What is marked read-only goes too (see
// Dir::remove_file and Dir::make_removable): only entries inside the tree are
// changed for that, never the folder that holds `p`, and a file that stays
// (under another name outside the tree, or whole) keeps its mark. Takes each
// entry's kind from the folder's listing where it has one. Keeps going past
// entries it cannot remove and answers the first that stayed: "removing
// {path}" over the system error; nothing there is no error.
Status remove_tree(const stdfs::path& p);
// The same, ignoring every error.
inline void remove_tree_quiet(const stdfs::path& p) { (void)remove_tree(p); }

// An exclusive lock between processes on the folder or file at `p`, held
// while the returned handle lives. Fails at once (no wait) when another
// process holds it: the answer is then an empty handle; other failures are
// the bare system error.
Result<Fd> try_lock_exclusive(const stdfs::path& p);

// An in-process lock for one key (a file path, or "instance:<id>"). Hold it for
// one load-change-save; never across a network call.
std::unique_lock<std::mutex> lock_key(const std::string& key);
// Spellings of one file that the file system takes as one share one lock.
inline std::unique_lock<std::mutex> lock_file(const stdfs::path& p) {
    return lock_key("file:" + name_key(path_to_utf8(p.lexically_normal())));
}

// Moves an unreadable file aside as "<name>.bad-<unix seconds>" before it gets
// replaced. Returns the new path, or an empty path when nothing was there.
stdfs::path keep_aside(const stdfs::path& p);
// The name keep_aside gives `p`: "<name>.bad-<unix seconds>", with "-<n>"
// added while that is taken.
stdfs::path aside_name(const stdfs::path& p);

// ---- time and process ------------------------------------------------------

// Unix time in seconds / milliseconds.
int64_t unix_now();
int64_t unix_now_ms();
// This process's id (temporary names carry it).
int64_t process_id();
// Whether a process with the id `pid` runs on this machine now. A process
// that cannot be asked about counts as running.
bool process_running(int64_t pid);

} // namespace pb::fs
