/*
 * Marks entries read-only and runs code under permission checks on both platforms. On Linux as
 * root, bound_by_permissions either runs the body in a forked child that drops the three
 * capabilities which bypass permissions, or rewrites runner options so the runner starts through
 * setpriv without them; for an ordinary user, and on Windows, it just passes through. Unremovable
 * writes a file and keeps it from being removed: on Windows with an open handle, on Linux with a
 * read-only parent folder that root also gives to another user. Its destructor restores the
 * folder.
 */
#include "support/permissions.hpp"

#include <fstream>

#include "core/fs.hpp"
#include "support/child_process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace pbtest {

#ifdef _WIN32
namespace {
std::wstring long_form(const fs::path& p) { return pb::fs::system_form(p).native(); }
} // namespace

void make_read_only(const fs::path& p) {
    // Other attributes are kept; FILE_ATTRIBUTE_NORMAL is cleared because it is valid only on its
    // own.
    DWORD attrs = ::GetFileAttributesW(long_form(p).c_str());
    ::SetFileAttributesW(long_form(p).c_str(), (attrs & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY);
}

bool is_read_only(const fs::path& p) {
    DWORD attrs = ::GetFileAttributesW(long_form(p).c_str());
    // A missing path yields INVALID_FILE_ATTRIBUTES, which counts as not read-only.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
}

std::string bound_by_permissions(const std::function<std::string()>& body) { return body(); }
RunnerOptions bound_by_permissions(RunnerOptions opts) { return opts; }

Unremovable::Unremovable(fs::path file) : file_(std::move(file)), by_owner_too_(true) {
    write_file(file_, "held");
    // Read and write sharing but no delete sharing, so any deletion is refused while the handle is
    // open.
    handle_ = ::CreateFileW(long_form(file_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Unremovable::~Unremovable() {
    // The handle may be INVALID_HANDLE_VALUE when the open failed; only a real handle is closed.
    if (handle_ != INVALID_HANDLE_VALUE && handle_) ::CloseHandle(handle_);
}

// FILE_FLAG_BACKUP_SEMANTICS is needed to open a handle to a directory at all.
FolderInUse::FolderInUse(const fs::path& folder)
    : handle_(::CreateFileW(long_form(folder).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}

FolderInUse::~FolderInUse() {
    if (held()) ::CloseHandle(handle_);
}

bool FolderInUse::held() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
#else
namespace {

// The powers by which root passes permissions.
constexpr int kPermissionPowers[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

bool drop_permission_powers() {
    // Version 3 uses two 32-bit data words, covering capabilities 0 to 63.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &head, data) != 0) return false;
    for (int cap : kPermissionPowers) {
        // Capability c sits in word c / 32 at bit c % 32; for example, 35 is bit 3 (value 8) of
        // data[1].
        auto bit = 1u << (cap % 32);
        // Clearing the permitted set as well keeps the process from raising the capability again,
        // and clearing the inheritable set keeps it out of programs it executes.
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &head, data) == 0;
}

} // namespace

void make_read_only(const fs::path& p) {
    // Only the write bits are removed, so 0755 becomes 0555 and 0644 becomes 0444; read and
    // execute stay.
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool is_read_only(const fs::path& p) {
    // symlink_status reads a link's own bits, not its target's; only the owner's write bit decides
    // the answer.
    auto perms = fs::symlink_status(p).permissions();
    return (perms & fs::perms::owner_write) == fs::perms::none;
}

std::string bound_by_permissions(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    // A child does the dropping, so the test process itself keeps its capabilities; if the drop
    // fails, the answer says so and `body` is not run.
    auto answer = answer_of_child([&] { return drop_permission_powers() ? body() : "the child kept its powers"; });
    return answer ? *answer : "the child ended without an answer";
}

RunnerOptions bound_by_permissions(RunnerOptions opts) {
    if (::geteuid() != 0) return opts;
    // setpriv clears every inheritable capability and removes the three from the bounding set,
    // then executes the runner, PB_CMD_RUNNER when no binary was given, followed by its original
    // arguments.
    std::vector<std::string> args = {"--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner",
                                     opts.binary.empty() ? std::string(PB_CMD_RUNNER) : opts.binary.string()};
    args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
    opts.binary = "/usr/bin/setpriv";
    opts.extra_args = std::move(args);
    return opts;
}

// The user an ordinary folder is given to: nobody's.
constexpr uid_t kOtherUser = 65534;

Unremovable::Unremovable(fs::path file) : file_(std::move(file)) {
    write_file(file_, "held");
    auto folder = file_.parent_path();
    // The chown is tried only as root, and it must happen before the folder becomes read-only;
    // by_owner_too_ records whether it succeeded.
    by_owner_too_ = ::geteuid() == 0 && ::chown(folder.c_str(), kOtherUser, kOtherUser) == 0;
    make_read_only(folder);
}

Unremovable::~Unremovable() {
    auto folder = file_.parent_path();
    // The folder is given back to the effective ids, with any failure ignored. The owner's rwx is
    // added through the error_code overload, so a folder that is gone does not throw.
    if (by_owner_too_) (void)::chown(folder.c_str(), ::geteuid(), ::getegid());
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
}
#endif

// The files are written before anything is marked, because a read-only folder refuses new entries.
// The World and config folders themselves stay writable.
void write_read_only_game_files(const fs::path& game) {
    write_file(game / "config/mod.toml", "kept by the player");
    write_file(game / "saves/World/region/r.0.0.mca", "region");
    for (const char* rel : {"config/mod.toml", "saves/World/region/r.0.0.mca", "saves/World/region", "saves"})
        make_read_only(game / rel);
}

} // namespace pbtest
