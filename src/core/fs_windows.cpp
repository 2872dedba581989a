// The file layer on Windows: HANDLEs and wide-character (UTF-16) paths, every
// one in the long "\\?\" form (see system_form), no narrow calls. Entries are
// opened with FILE_FLAG_OPEN_REPARSE_POINT wherever Linux refuses a link, so a
// symbolic link or junction is seen as a link and never entered. System
// errors keep their Windows codes: callers compare them with std::errc (the
// system category maps them), and their texts are Windows' own.
#if defined(_WIN32)

#include "core/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "platform/windows_util.hpp"

namespace pb::fs {
namespace {

// The path each open folder was opened by, for when the system cannot tell a
// handle's path (Wine answers ERROR_MORE_DATA past 260 characters).
struct OpenedFolders {
    std::mutex m;
    std::unordered_map<NativeHandle, std::wstring> paths;
};
OpenedFolders& opened_folders() {
    static auto* f = new OpenedFolders;
    return *f;
}
void forget_folder(NativeHandle h) {
    auto& f = opened_folders();
    std::lock_guard g(f.m);
    f.paths.erase(h);
}

} // namespace
} // namespace pb::fs

namespace pb::os {

void Fd::reset(NativeHandle h) {
    if (h_ != kNoHandle) {
        fs::forget_folder(h_);
        ::CloseHandle(reinterpret_cast<HANDLE>(h_));
    }
    h_ = h;
}

Status Fd::close() {
    if (h_ == kNoHandle) return {};
    fs::forget_folder(h_);
    HANDLE h = reinterpret_cast<HANDLE>(release());
    if (!::CloseHandle(h)) return platform::win::last_error();
    return {};
}

} // namespace pb::os

namespace pb {

Error Error::from_os(int code) {
    Error e = platform::win::error(static_cast<DWORD>(code));
    e.missing_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return e;
}

} // namespace pb

namespace pb::fs {

namespace {

namespace win = platform::win;

HANDLE H(const Fd& f) { return reinterpret_cast<HANDLE>(f.get()); }
Fd own(HANDLE h) { return Fd(h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<NativeHandle>(h)); }

// A failed call's code, as callers compare it (the system category maps
// Windows codes to std::errc) and read it (Windows' own text).
std::error_code code_of(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }
std::error_code last_error() { return code_of(::GetLastError()); }
Error error_of(DWORD code) { return Error::from_os(static_cast<int>(code)); }
Error last_system_error() { return error_of(::GetLastError()); }

// A link met where none may be followed.
constexpr DWORD kLinkRefused = ERROR_CANT_RESOLVE_FILENAME;
Error link_refused() { return error_of(kLinkRefused); }

bool has_nul(const stdfs::path& p) { return p.native().find(L'\0') != std::wstring::npos; }
Error nul_error() { return Error::from_errno(EINVAL); }
std::error_code nul_code() { return std::make_error_code(std::errc::invalid_argument); }

bool starts_with(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::wstring current_folder() {
    DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    n = ::GetCurrentDirectoryW(n, buf.data());
    buf.resize(n);
    return buf;
}

// A path that is not absolute, joined to the folder it is relative to, by
// text only: its names are never trimmed or taken for devices.
std::wstring absolute_text(const std::wstring& s) {
    if (s.size() >= 2 && s[1] == L':') { // "C:name": from the working folder of that drive
        const wchar_t drive[3] = {s[0], L':', 0};
        wchar_t buf[MAX_PATH + 1];
        DWORD n = ::GetFullPathNameW(drive, MAX_PATH + 1, buf, nullptr);
        std::wstring base = n && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring(drive) + L"\\";
        return base + L"\\" + s.substr(2);
    }
    std::wstring cwd = current_folder();
    if (!s.empty() && s[0] == L'\\') { // "\name": from the root of the working folder's drive
        if (cwd.size() >= 2 && cwd[1] == L':') return cwd.substr(0, 2) + s;
        return cwd + s;
    }
    return cwd + L"\\" + s;
}

// See system_form. The parts after the prefix are resolved by text ("." dropped, ".." going up, never above the drive or the
// network share).
std::wstring native(const stdfs::path& p) {
    std::wstring s = p.native();
    if (s.empty()) return s;
    for (auto& c : s)
        if (c == L'/') c = L'\\';
    std::wstring head;
    size_t from = 0, root_parts = 1;
    if (starts_with(s, L"\\\\?\\UNC\\")) {
        head = L"\\\\?\\UNC";
        from = 7;
        root_parts = 2;
    } else if (starts_with(s, L"\\\\?\\") || starts_with(s, L"\\\\.\\")) {
        head = L"\\\\?";
        from = 3;
    } else if (starts_with(s, L"\\\\")) {
        head = L"\\\\?\\UNC";
        from = 1;
        root_parts = 2;
    } else if (s.size() >= 3 && s[1] == L':' && s[2] == L'\\') {
        head = L"\\\\?\\";
    } else {
        return native(stdfs::path(absolute_text(s)));
    }
    std::vector<std::wstring_view> parts;
    std::wstring_view rest = std::wstring_view(s).substr(from);
    while (!rest.empty()) {
        size_t cut = rest.find(L'\\');
        std::wstring_view part = rest.substr(0, cut);
        rest = cut == std::wstring_view::npos ? std::wstring_view() : rest.substr(cut + 1);
        if (part.empty() || part == L".") continue;
        if (part == L".." && parts.size() > root_parts) parts.pop_back();
        else if (part != L"..") parts.push_back(part);
    }
    std::wstring out = head;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 || head.back() != L'\\') out += L'\\';
        out += parts[i];
    }
    if (parts.size() <= root_parts) out += L'\\'; // a drive or share's root keeps its separator
    return out;
}

// The object's own name as the kernel keeps it ("\??\C:\..." under Wine).
std::optional<std::wstring> object_name(HANDLE h) {
    std::vector<char> buf(sizeof(UNICODE_STRING) + 65536 * sizeof(wchar_t));
    ULONG got = 0;
    if (::NtQueryObject(h, ObjectNameInformation, buf.data(), static_cast<ULONG>(buf.size()), &got) != 0)
        return std::nullopt;
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buf.data());
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

// The path of an open file or folder in the "\\?\" form, every link on the
// way resolved. Wine answers only names shorter than 260 characters; its
// kernel name of the object ("\??\C:\...") is then the same path.
Result<std::wstring> final_path(HANDLE h) {
    std::wstring buf(512, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) break;
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
    DWORD err = ::GetLastError();
    if (auto nt = object_name(h); nt && starts_with(*nt, L"\\??\\")) return L"\\\\?\\" + nt->substr(4);
    return error_of(err);
}

// Whether a name on the path ends in a dot or a space. Wine names an open
// file or folder without them (".minecraft\\saves. " comes back as
// ".minecraft\\saves"), so its name of the object is not that object's path.
bool has_trimmed_name(std::wstring_view p) {
    for (size_t i = 0; i < p.size(); ++i)
        if ((p[i] == L'.' || p[i] == L' ') && (i + 1 == p.size() || p[i + 1] == L'\\')) return true;
    return false;
}

// The path of an open folder (for calls that have no "relative to a handle"
// form): where it is now, or, when the system's name of it cannot be trusted
// (above), the path it was opened by.
Result<std::wstring> path_of(HANDLE h) {
    std::optional<std::wstring> opened;
    {
        auto& f = opened_folders();
        std::lock_guard g(f.m);
        if (auto it = f.paths.find(reinterpret_cast<NativeHandle>(h)); it != f.paths.end()) opened = it->second;
    }
    if (opened && has_trimmed_name(*opened)) return *opened;
    auto p = final_path(h);
    if (p || !opened) return p;
    return *opened;
}

Result<std::wstring> child_path(const Fd& dir, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find_first_of("/\\") != std::string_view::npos)
        return Error::from_errno(EINVAL);
    PB_ASSIGN(auto base, path_of(H(dir)));
    return base + L"\\" + win::wide(name);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_raw(const std::wstring& p, DWORD access, DWORD disposition, DWORD flags) {
    return ::CreateFileW(p.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

int64_t unix_ms(const FILETIME& t) {
    uint64_t v = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<int64_t>(v / 10000) - 11644473600000LL;
}

// A reparse point that stands for another entry (symbolic links, junctions
// and the like). Wine shows a Unix link to a folder as a reparse point
// without a tag: that is a link too.
bool is_link(DWORD attrs, DWORD tag) {
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// Whether the entry at `p` itself is a link by its attributes. Wine reports
// a Unix link to a folder so only by path, not through a handle.
bool link_by_attributes(const std::wstring& p) {
    DWORD attrs = ::GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

Result<Info> info_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!::GetFileInformationByHandle(h, &bi)) return last_system_error();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag);
    Info i;
    if (is_link(bi.dwFileAttributes, tag.ReparseTag)) i.kind = Kind::Link;
    else if (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) i.kind = Kind::Dir;
    else if (::GetFileType(h) == FILE_TYPE_DISK) i.kind = Kind::File;
    else i.kind = Kind::Other;
    i.size = (static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
    i.mtime_ms = unix_ms(bi.ftLastWriteTime);
    i.mode = i.kind == Kind::Dir ? 0755 : (bi.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0644);
    i.id = {bi.dwVolumeSerialNumber, (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow};
    return i;
}

Result<Info> probe_path(const std::wstring& p, Follow follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::No ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Fd f = own(open_raw(p, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags));
    if (!f.valid()) return last_system_error();
    PB_ASSIGN(Info info, info_of(H(f)));
    if (follow == Follow::No && info.kind == Kind::Dir && link_by_attributes(p)) info.kind = Kind::Link;
    return info;
}

Result<Fd> open_dir_path(const std::wstring& p, Follow follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::No ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Fd f = own(open_raw(p, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING, flags));
    if (!f.valid()) return last_system_error();
    PB_ASSIGN(Info info, info_of(H(f)));
    if (info.kind == Kind::Link || (follow == Follow::No && link_by_attributes(p))) return link_refused();
    if (info.kind != Kind::Dir) return error_of(ERROR_DIRECTORY);
    auto& folders = opened_folders();
    std::lock_guard g(folders.m);
    folders.paths[f.get()] = p;
    return f;
}

// Opens a file to read and keeps it only when it is a regular file (a link
// is refused with Follow::No, as on Linux).
Result<Fd> open_regular_path(const std::wstring& p, Follow follow, Info* info) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::No ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Fd f = own(open_raw(p, GENERIC_READ, OPEN_EXISTING, flags));
    if (!f.valid()) return last_system_error();
    PB_ASSIGN(Info i, info_of(H(f)));
    if (i.kind == Kind::Dir) return Error::from_errno(EISDIR);
    if (i.kind != Kind::File) return Error("not a regular file");
    if (info) *info = i;
    return f;
}

Result<Fd> create_path(const std::wstring& p, bool replace, Follow follow) {
    if (follow == Follow::No) {
        // Never write through a link at the target's place.
        auto there = probe_path(p, Follow::No);
        if (there && there->kind == Kind::Link) return link_refused();
    }
    Fd f = own(open_raw(p, GENERIC_WRITE, replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!f.valid()) return last_system_error();
    return f;
}

// The parent folder of a path in the long form, and its last name.
std::wstring parent_of(const std::wstring& p) {
    size_t cut = p.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : p.substr(0, cut);
}

// Whether a call on the link at `p` reaches the link itself. Windows acts on
// the link (a junction is renamed or removed, never its folder); Wine acts on
// what a Unix link points at, and names that place as the link's own path.
bool acts_on_link_itself(const std::wstring& p) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    Fd entry = own(open_raw(p, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags));
    Fd parent = own(open_raw(parent_of(p), FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!entry.valid() || !parent.valid()) return false;
    auto entry_path = final_path(H(entry));
    auto parent_path = final_path(H(parent));
    if (!entry_path || !parent_path) return false;
    return same_name(win::utf8(*entry_path), win::utf8(*parent_path + p.substr(p.find_last_of(L'\\'))));
}

// The seam's answer for the call `call` on `p`, as the system would give it
// (callers ask detail::faults_injected() first, to make no path otherwise).
DWORD injected(std::string_view call, const stdfs::path& p) {
    int e = detail::injected_fault(call, p);
    if (!e) return 0;
    return e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED
           : e == EBUSY              ? ERROR_SHARING_VIOLATION
           : e == ENOENT             ? ERROR_FILE_NOT_FOUND
                                     : ERROR_GEN_FAILURE;
}
DWORD injected_removal(const std::wstring& p) {
    return detail::faults_injected() ? injected("remove", stdfs::path(p)) : 0;
}

// Gives the entry open at `h` the attributes `attrs` (its times as they are).
bool set_attributes(HANDLE h, DWORD attrs) {
    FILE_BASIC_INFO basic{}; // times of zero stay as they are
    basic.FileAttributes = attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
    return ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

DWORD remove_path_code(const std::wstring& p) {
    if (DWORD err = injected_removal(p)) return err;
    auto info = probe_path(p, Follow::No);
    if (info && info->kind == Kind::Link) {
        if (!acts_on_link_itself(p)) return kLinkRefused;
        // A link to a folder is itself a folder entry: it goes with RemoveDirectoryW.
        DWORD attrs = ::GetFileAttributesW(p.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            return ::RemoveDirectoryW(p.c_str()) ? 0 : ::GetLastError();
    }
    return ::DeleteFileW(p.c_str()) ? 0 : ::GetLastError();
}

std::error_code remove_path(const std::wstring& p) {
    DWORD err = remove_path_code(p);
    return err ? code_of(err) : std::error_code();
}

// The read-only attribute belongs to the file, not to the name: clearing it
// through one name clears it for every other name (hard link) of the file.
// So a read-only file goes through one handle to the entry itself (never
// through a link): the mark is cleared, the file is set to go when the
// handle closes, and the mark is put back before that when the file stays,
// under another name or whole (the removal refused). A file held open
// without delete sharing is not opened at all and keeps its mark.
std::error_code remove_path_read_only(const std::wstring& p) {
    DWORD err = remove_path_code(p);
    if (!err || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || link_by_attributes(p))
        return err ? code_of(err) : std::error_code();
    Fd f = own(open_raw(p, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!f.valid() || !::GetFileInformationByHandleEx(H(f), FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(H(f), FileStandardInfo, &standard, sizeof standard))
        return code_of(err);
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((basic.FileAttributes & kNotAFile) || !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) return code_of(err);
    if (!set_attributes(H(f), basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return code_of(err);
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    DWORD refused = injected_removal(p);
    if (!refused && !::SetFileInformationByHandle(H(f), FileDispositionInfo, &dispose, sizeof dispose))
        refused = ::GetLastError();
    if (refused || standard.NumberOfLinks > 1) (void)set_attributes(H(f), basic.FileAttributes);
    return refused ? code_of(refused) : std::error_code();
}

// A file in use (a running program) cannot be replaced, but it can be
// renamed: it is moved aside to "<name>.old-<pid>-<n>", the new file takes its
// name, and the old one is removed when nothing holds it any more (else it
// stays beside it until a later replace or clean-up can remove it).
constexpr std::wstring_view kReplacedMark = L".old-";

DWORD moved(BOOL ok) { return ok ? 0 : ::GetLastError(); }

DWORD replace_in_use(const std::wstring& from, const std::wstring& to) {
    static std::atomic<unsigned> counter{0};
    auto aside = to + std::wstring(kReplacedMark) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter++);
    if (DWORD err = moved(::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))) {
        // Moved aside by another writer meanwhile: the name is free again.
        if (err != ERROR_FILE_NOT_FOUND) return err;
        return moved(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    }
    // Another writer of the same file may have put its own in the freed name
    // meanwhile: each is whole, the later one wins.
    if (DWORD err = moved(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
        // The old one goes back, unless another writer's file holds the name.
        if (!::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) ::DeleteFileW(aside.c_str());
        return err;
    }
    ::DeleteFileW(aside.c_str());
    return 0;
}

bool held(DWORD err) { return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION; }

// `aside`: a file at the target that is held open may be moved aside (see
// replace_in_use); without it such a move fails as access denied.
DWORD move_path_once(const std::wstring& from, const std::wstring& to, bool aside) {
    // Replaces a file at the target, always by a rename.
    DWORD err = moved(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    if (!err) return 0;
    DWORD target = ::GetFileAttributesW(to.c_str());
    if (held(err) && target != INVALID_FILE_ATTRIBUTES && !(target & FILE_ATTRIBUTE_DIRECTORY))
        return aside ? replace_in_use(from, to) : err;
    if (err == ERROR_ACCESS_DENIED && target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY)) {
        // An empty folder at the target is replaced, as rename(2) does.
        if (!::RemoveDirectoryW(to.c_str())) return ::GetLastError();
        return moved(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH));
    }
    return err;
}

// Writers replacing one file at the same moment (threads, or two processes)
// see each other's renames for an instant as access denied, or the target as
// briefly gone: the move is tried again for up to about a second.
// A reader holding the target is waited for first: moving the file aside
// leaves its name empty for an instant, and another reader opening it then
// would find no file. Only a file held for longer (a running program, a
// library of a running game) is moved aside. A file held by a program that
// lets nobody rename it (a running game's own jars) stays as it is: the
// answer is the system's "being used by another process".
// A link is moved itself, or not at all.
std::error_code move_path(const std::wstring& from, const std::wstring& to) {
    auto info = probe_path(from, Follow::No);
    if (info && info->kind == Kind::Link && !acts_on_link_itself(from)) return code_of(kLinkRefused);
    constexpr int kFirstAside = 45; // after about 0.7 s
    for (int attempt = 0;; ++attempt) {
        DWORD err = move_path_once(from, to, attempt >= kFirstAside);
        if (!err) return {};
        if (!held(err) || attempt == 60) return code_of(err);
        ::Sleep(attempt < 10 ? 1 : 20);
    }
}

} // namespace

stdfs::path path_from_utf8(std::string_view text) { return stdfs::path(win::wide(text)); }
std::string path_to_utf8(const stdfs::path& p) { return win::utf8(p.native()); }

NativeHandle standard_output() { return reinterpret_cast<NativeHandle>(::GetStdHandle(STD_OUTPUT_HANDLE)); }

int to_crt_fd(Fd&& f) {
    int fd = ::_open_osfhandle(f.get(), _O_BINARY);
    if (fd >= 0) (void)f.release();
    return fd;
}
void close_crt_fd(int fd) {
    if (fd >= 0) ::_close(fd);
}

Result<size_t> read_some(const Fd& f, char* buf, size_t n) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (::ReadFile(H(f), buf, want, &got, nullptr)) return static_cast<size_t>(got);
    DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0}; // every writer has gone
    return error_of(err);
}

Status write_all(NativeHandle h, std::string_view data) {
    while (!data.empty()) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        if (!::WriteFile(reinterpret_cast<HANDLE>(h), data.data(), want, &put, nullptr)) return last_system_error();
        data.remove_prefix(put);
    }
    return {};
}

std::error_code write_all_code(const Fd& f, std::string_view data) {
    while (!data.empty()) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        if (!::WriteFile(H(f), data.data(), want, &put, nullptr)) return last_error();
        data.remove_prefix(put);
    }
    return {};
}

Result<size_t> read_at(const Fd& f, uint64_t offset, char* buf, size_t n) {
    // A positioned read moves the file pointer on Windows: it is put back.
    LARGE_INTEGER zero{}, here{};
    if (!::SetFilePointerEx(H(f), zero, &here, FILE_CURRENT)) return last_system_error();
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    BOOL ok = ::ReadFile(H(f), buf, want, &got, &ov);
    DWORD err = ok ? 0 : ::GetLastError();
    ::SetFilePointerEx(H(f), here, nullptr, FILE_BEGIN);
    if (ok || err == ERROR_HANDLE_EOF) return static_cast<size_t>(got);
    return error_of(err);
}

std::error_code seek(const Fd& f, int64_t offset, Whence whence, uint64_t* at) {
    const DWORD how = whence == Whence::Start ? FILE_BEGIN : whence == Whence::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER to{}, now{};
    to.QuadPart = offset;
    if (!::SetFilePointerEx(H(f), to, &now, how)) return last_error();
    if (at) *at = static_cast<uint64_t>(now.QuadPart);
    return {};
}

std::error_code truncate(const Fd& f, uint64_t size) {
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(H(f), FileEndOfFileInfo, &eof, sizeof eof)) return last_error();
    return {};
}

Status detail::flush_to_disk(const Fd& f) {
    if (!::FlushFileBuffers(H(f))) return last_system_error();
    return {};
}

Result<Info> probe(const stdfs::path& p, Follow follow) {
    if (has_nul(p)) return nul_error();
    return probe_path(native(p), follow);
}

Result<Info> probe(const Fd& f) { return info_of(H(f)); }

// A folder is on the volume of the folder that holds it unless it is a
// mounted volume, which is a link here: the volume alone tells a mount.
Result<Mount> mount_of(const stdfs::path& p, Follow follow) {
    PB_ASSIGN(Info info, probe(p, follow));
    return Mount{info.id.device, 0};
}

Result<Dir> Dir::open(const stdfs::path& p, Follow follow) {
    if (has_nul(p)) return nul_error();
    PB_ASSIGN(Fd f, open_dir_path(native(p), follow));
    return Dir(std::move(f));
}

Result<Dir> Dir::open_dir(std::string_view name) const {
    PB_ASSIGN(auto p, child_path(fd_, name));
    PB_ASSIGN(Fd f, open_dir_path(p, Follow::No));
    return Dir(std::move(f));
}

Result<std::vector<DirEntry>> Dir::list() const {
    std::vector<DirEntry> out;
    if (auto st = list_into(out); !st) return std::move(st).error();
    return out;
}

Status Dir::list_into(std::vector<DirEntry>& out) const {
    std::vector<char> buf(64 * 1024);
    auto cls = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(H(fd_), cls, buf.data(), static_cast<DWORD>(buf.size()))) {
            DWORD err = ::GetLastError();
            if (err == ERROR_NO_MORE_FILES) return {};
            return error_of(err);
        }
        cls = FileFullDirectoryInfo;
        for (size_t off = 0;;) {
            auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buf.data() + off);
            std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                Kind k = Kind::File;
                // For a reparse point EaSize holds its tag.
                if (is_link(e->FileAttributes, e->EaSize)) k = Kind::Link;
                else if (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) k = Kind::Other;
                else if (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) k = Kind::Dir;
                if (detail::faults_injected()) {
                    const stdfs::path entry{std::wstring(name)};
                    if (injected("lookup", entry)) k = Kind::None;
                    // A listing that tells no kind: the entry is looked up.
                    else if (injected("untyped", entry)) {
                        auto info = probe(win::utf8(name));
                        k = info ? info->kind : Kind::None;
                    }
                }
                out.push_back({win::utf8(name), k});
            }
            if (e->NextEntryOffset == 0) break;
            off += e->NextEntryOffset;
        }
    }
}

Result<Info> Dir::probe(std::string_view name, Follow follow) const {
    PB_ASSIGN(auto p, child_path(fd_, name));
    if (DWORD err = detail::faults_injected() ? injected("lookup", stdfs::path(p)) : 0) return error_of(err);
    return probe_path(p, follow);
}

Result<Mount> Dir::mount(std::string_view name) const {
    Info info;
    if (name.empty()) {
        PB_ASSIGN(info, info_of(H(fd_)));
    } else {
        PB_ASSIGN(auto p, child_path(fd_, name));
        PB_ASSIGN(info, probe_path(p, Follow::No));
    }
    return Mount{info.id.device, 0};
}

Result<Fd> Dir::open_regular(std::string_view name, Info* info) const {
    PB_ASSIGN(auto p, child_path(fd_, name));
    return open_regular_path(p, Follow::No, info);
}

Result<Fd> Dir::open_regular_beneath(const std::string& rel, Info* info) const {
    Fd f(open_beneath(fd_.get(), rel));
    if (!f.valid()) return last_system_error();
    PB_ASSIGN(Info i, info_of(H(f)));
    if (i.kind != Kind::File) return Error("not a regular file");
    if (info) *info = i;
    return f;
}

NativeHandle open_beneath_by_parts(NativeHandle root, const std::string& rel) {
    Fd dir;
    HANDLE at = reinterpret_cast<HANDLE>(root);
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find_first_of("\\:") != std::string::npos ||
            part.find('\0') != std::string::npos) {
            ::SetLastError(ERROR_INVALID_NAME);
            return kNoHandle;
        }
        auto base = path_of(at);
        if (!base) return kNoHandle;
        auto p = *base + L"\\" + win::wide(part);
        bool last = slash == std::string::npos;
        Result<Fd> next = last ? open_regular_path(p, Follow::No, nullptr) : open_dir_path(p, Follow::No);
        if (!next) {
            if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_ACCESS_DENIED);
            return kNoHandle;
        }
        if (last) return next->release();
        dir = std::move(*next);
        at = H(dir);
        start = slash + 1;
    }
}

NativeHandle open_beneath(NativeHandle root, const std::string& rel) { return open_beneath_by_parts(root, rel); }

Result<Fd> Dir::create_file(std::string_view name, uint32_t, bool replace) const {
    PB_ASSIGN(auto p, child_path(fd_, name));
    return create_path(p, replace, Follow::No);
}

Status Dir::make_dir(std::string_view name, uint32_t) const {
    PB_ASSIGN(auto p, child_path(fd_, name));
    if (!::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_system_error();
    return {};
}

std::error_code Dir::remove_file(std::string_view name) const {
    auto p = child_path(fd_, name);
    if (!p) return nul_code();
    return remove_path(*p);
}

std::error_code Dir::remove_file(std::string_view name, ReadOnly read_only) const {
    auto p = child_path(fd_, name);
    if (!p) return nul_code();
    return read_only == ReadOnly::Goes ? remove_path_read_only(*p) : remove_path(*p);
}

std::error_code Dir::remove_dir(std::string_view name) const {
    auto p = child_path(fd_, name);
    if (!p) return nul_code();
    if (DWORD err = injected_removal(*p)) return code_of(err);
    if (!::RemoveDirectoryW(p->c_str())) return last_error();
    return {};
}

// The read-only attribute keeps a folder from being removed, whoever asks:
// it is cleared through a handle to the folder itself, never through a link.
bool Dir::make_removable(std::string_view name) const {
    auto p = child_path(fd_, name);
    if (!p || link_by_attributes(*p)) return false;
    Fd f = own(open_raw(*p, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    FILE_BASIC_INFO basic{};
    if (!f.valid() || !::GetFileInformationByHandleEx(H(f), FileBasicInfo, &basic, sizeof basic)) return false;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
        return false;
    return set_attributes(H(f), basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// A folder's own read-only attribute keeps nothing inside it.
bool Dir::make_entries_removable() const { return false; }

// Windows writes a folder's entries with the change itself.
Status Dir::sync() const { return {}; }

// Up the folder's own path as the system gives it for the handle now, each
// ancestor known by its identity.
Result<bool> Dir::is_within(const Dir& other) const {
    PB_ASSIGN(const Info want, info_of(H(other.fd_)));
    PB_ASSIGN(const Info self, info_of(H(fd_)));
    if (self.id == want.id) return true;
    PB_ASSIGN(std::wstring p, path_of(H(fd_)));
    stdfs::path at(p);
    for (int depth = 0; depth < 4096; ++depth) {
        stdfs::path up = at.parent_path();
        if (up.empty() || up == at) return false;
        at = std::move(up);
        auto info = probe_path(at.native(), Follow::Yes);
        if (info && info->id == want.id) return true;
    }
    return link_refused();
}

std::error_code rename_at(const Dir& from, std::string_view from_name, const Dir& to, std::string_view to_name) {
    auto a = child_path(from.fd(), from_name);
    auto b = child_path(to.fd(), to_name);
    if (!a || !b) return nul_code();
    return move_path(*a, *b);
}

Result<Fd> create_file(const stdfs::path& p, uint32_t, bool replace, Follow follow) {
    if (has_nul(p)) return nul_error();
    return create_path(native(p), replace, follow);
}

std::error_code create_dir(const stdfs::path& p, uint32_t) {
    if (has_nul(p)) return nul_code();
    if (!::CreateDirectoryW(native(p).c_str(), nullptr)) return last_error();
    return {};
}

std::error_code rename(const stdfs::path& from, const stdfs::path& to) {
    if (has_nul(from) || has_nul(to)) return nul_code();
    if (int e = detail::injected_fault("rename", from, to)) return std::error_code(e, std::generic_category());
    return move_path(native(from), native(to));
}

std::error_code rename_new(const stdfs::path& from, const stdfs::path& to) {
    if (has_nul(from) || has_nul(to)) return nul_code();
    if (int e = detail::injected_fault("rename", from, to)) return std::error_code(e, std::generic_category());
    if (!::MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
}

std::error_code remove_file(const stdfs::path& p) {
    if (has_nul(p)) return nul_code();
    return remove_path(native(p));
}

std::error_code remove_file(const stdfs::path& p, ReadOnly read_only) {
    if (has_nul(p)) return nul_code();
    return read_only == ReadOnly::Goes ? remove_path_read_only(native(p)) : remove_path(native(p));
}

void remove_replaced_copies(const stdfs::path& target) {
    if (has_nul(target)) return;
    const std::wstring prefix = target.filename().native() + std::wstring(kReplacedMark);
    auto listed = list_dir(target.parent_path());
    if (!listed) return;
    for (const auto& e : *listed) {
        const std::wstring name = stdfs::path(path_from_utf8(e.name)).native();
        if (e.kind != Kind::File || name.size() <= prefix.size() || _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0)
            continue;
        // "<pid>-<n>"
        std::wstring_view rest = std::wstring_view(name).substr(prefix.size());
        size_t dash = rest.find(L'-');
        auto digits = [](std::wstring_view d) {
            return !d.empty() && std::all_of(d.begin(), d.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        };
        if (dash == std::wstring_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
        // A copy whose program still runs cannot be removed yet: it stays for a later call.
        ::DeleteFileW(native(target.parent_path() / name).c_str());
    }
}

// Windows has no permission bits: an executable is known by its name.
Status set_mode(const stdfs::path& p, uint32_t) {
    if (has_nul(p)) return nul_error();
    return {};
}

Status set_mode(const Fd&, uint32_t) { return {}; }

Status sync_dir(const stdfs::path&) { return {}; }

// Whether the file goes when its last handle closes (also when the process
// is killed).
bool delete_on_close(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d);
}

// No nameless files here: the hidden sibling is created exclusively (never
// through a link), marked to go with its handle, so a process killed while
// writing leaves nothing behind, and renamed over the target once complete.
Status PendingFile::open(uint32_t) {
    fd_.reset();
    if (!temp_.empty()) (void)dir_.remove_file(std::exchange(temp_, {}));
    if (name_ == "." || name_ == "..") return Error::from_errno(EINVAL);
    if (!dir_.valid()) {
        PB_ASSIGN(dir_, Dir::open(folder_path_));
    }
    PB_TRY(child_path(dir_.fd(), name_)); // a name of one plain component
    for (int tries = 0; tries < 100; ++tries) {
        auto name = temp_name();
        PB_ASSIGN(auto p, child_path(dir_.fd(), name));
        Fd f = own(open_raw(p, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
        if (f.valid()) {
            if (!delete_on_close(H(f), true)) {
                auto err = last_system_error();
                f.reset();
                (void)remove_path(p);
                return err;
            }
            fd_ = std::move(f);
            temp_ = std::move(name);
            return {};
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_system_error();
    }
    return error_of(ERROR_FILE_EXISTS);
}

Status PendingFile::commit() {
    PB_TRY(fs::sync(fd_));
    if (!delete_on_close(H(fd_), false)) return last_system_error();
    fd_.reset();
    if (auto err = rename_at(dir_, temp_, dir_, name_)) return Error::from_system(err);
    temp_.clear();
    return {};
}

Result<Fd> open_regular(const stdfs::path& p, Follow follow, Info* info) {
    if (has_nul(p)) return nul_error();
    return open_regular_path(native(p), follow, info);
}

Status copy_fd(const Fd& in, const Fd& out, uint64_t) {
    char buf[1 << 16];
    for (;;) {
        PB_ASSIGN(size_t n, read_some(in, buf, sizeof buf));
        if (n == 0) return {};
        PB_TRY(write_all(out, std::string_view(buf, n)));
    }
}

Result<Staging> Staging::make(const stdfs::path& parent, std::string_view prefix) {
    (void)create_dirs(parent); // a failure shows in the folder's own creation
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = parent / (std::string(prefix) + detail::random_letters(6));
        if (::CreateDirectoryW(native(dir).c_str(), nullptr)) {
            Staging s;
            s.dir_ = dir;
            return s;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_system_error();
    }
    return error_of(ERROR_ALREADY_EXISTS);
}

// A folder cannot be locked itself: its lock is the file ".lock" inside it.
Result<Fd> try_lock_exclusive(const stdfs::path& p) {
    if (has_nul(p)) return nul_error();
    auto target = native(p);
    DWORD attrs = ::GetFileAttributesW(target.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_system_error();
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) target += target.back() == L'\\' ? L".lock" : L"\\.lock";
    Fd f = own(open_raw(target, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    if (!f.valid()) return last_system_error();
    OVERLAPPED ov{};
    if (::LockFileEx(H(f), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) return f;
    if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) return Fd();
    return last_system_error();
}

int64_t process_id() { return static_cast<int64_t>(::GetCurrentProcessId()); }

bool process_running(int64_t pid) {
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD)) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER; // no such process
    DWORD code = 0;
    bool running = !::GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

// Windows has no file without a name: the temporary file of a write is named
// from the start, and marked to go with its handle until it is complete.
Result<Fd> detail::create_nameless(const stdfs::path&, uint32_t) { return Fd(); }
std::error_code detail::link_nameless(const Fd&, const stdfs::path&) {
    return std::make_error_code(std::errc::operation_not_supported);
}

Result<Fd> detail::create_fleeting(const stdfs::path& p, uint32_t) {
    if (has_nul(p)) return nul_error();
    const std::wstring path = native(p);
    Fd f = own(open_raw(path, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!f.valid()) return last_system_error();
    if (!delete_on_close(H(f), true)) {
        auto err = last_system_error();
        f.reset();
        (void)remove_path(path);
        return err;
    }
    return f;
}

std::error_code detail::keep_file(const Fd& f) {
    if (!delete_on_close(H(f), false)) return last_error();
    return {};
}

stdfs::path system_form(const stdfs::path& p) { return stdfs::path(native(p)); }

stdfs::path absolute(const stdfs::path& p) {
    const std::wstring& s = p.native();
    if (s.empty() || starts_with(s, L"\\\\") || starts_with(s, L"//") ||
        (s.size() >= 3 && s[1] == L':' && (s[2] == L'\\' || s[2] == L'/')))
        return p;
    std::wstring full = native(p); // "\\?\C:\..." or "\\?\UNC\server\share\..."
    if (starts_with(full, L"\\\\?\\UNC\\")) return stdfs::path(L"\\\\" + full.substr(8));
    if (starts_with(full, L"\\\\?\\")) return stdfs::path(full.substr(4));
    return stdfs::path(full);
}

bool plain_paths_reach(std::string_view name) { return name.empty() || (name.back() != '.' && name.back() != ' '); }

namespace {
// Whether any folder on the way to `p`, or `p` itself, is a link.
bool link_on_the_way(const std::wstring& p) {
    // Past the drive ("\\?\C:") or the share ("\\?\UNC\server\share").
    size_t cut = 3;
    for (int i = starts_with(p, L"\\\\?\\UNC\\") ? 3 : 1; i > 0 && cut != std::wstring::npos; --i)
        cut = p.find(L'\\', cut + 1);
    while (cut != std::wstring::npos && (cut = p.find(L'\\', cut + 1)) != std::wstring::npos) {
        auto info = probe_path(p.substr(0, cut), Follow::No);
        if (info && info->kind == Kind::Link) return true;
    }
    auto info = probe_path(p, Follow::No);
    return info && info->kind == Kind::Link;
}
} // namespace

// The system's name of the opened file, checked to name that very file: Wine
// drops the trailing dots and spaces of names (see has_trimmed_name). Its name
// of such a file is then of no use; the path itself serves when no link is on
// the way, and is refused when one would have to be resolved.
Result<stdfs::path> canonical(const stdfs::path& p) {
    if (has_nul(p)) return nul_error();
    const auto w = native(p);
    Fd f = own(open_raw(w, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!f.valid()) return last_system_error();
    PB_ASSIGN(Info opened, info_of(H(f)));
    auto named = final_path(H(f));
    if (named) {
        auto there = probe_path(*named, Follow::Yes);
        if (there && there->id == opened.id) return stdfs::path(std::move(*named));
    }
    if (!link_on_the_way(w)) return stdfs::path(w);
    return link_refused();
}

// NTFS compares names by upper case, whatever the user's language.
std::string name_key(std::string_view name) {
    std::wstring w = win::wide(name);
    if (w.empty()) return {};
    std::wstring up(w.size(), L'\0');
    int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), up.data(),
                            static_cast<int>(up.size()), nullptr, nullptr, 0);
    if (n <= 0) return std::string(name);
    up.resize(static_cast<size_t>(n));
    return win::utf8(up);
}

bool same_name(std::string_view a, std::string_view b) { return a == b || name_key(a) == name_key(b); }

bool is_within(const stdfs::path& root, const stdfs::path& p) {
    std::wstring r = native(root), t = native(p);
    if (!r.empty() && r.back() == L'\\') r.pop_back(); // a drive's root
    if (t.size() < r.size() || (t.size() > r.size() && t[r.size()] != L'\\')) return false;
    return same_name(win::utf8(t.substr(0, r.size())), win::utf8(r));
}

std::error_code remove_dir(const stdfs::path& p) {
    if (has_nul(p)) return nul_code();
    auto w = native(p);
    if (link_by_attributes(w) && !acts_on_link_itself(w)) return code_of(kLinkRefused);
    if (DWORD err = injected_removal(w)) return code_of(err);
    if (!::RemoveDirectoryW(w.c_str())) return last_error();
    return {};
}

std::error_code hard_link(const stdfs::path& from, const stdfs::path& to) {
    if (has_nul(from) || has_nul(to)) return nul_code();
    if (!::CreateHardLinkW(native(to).c_str(), native(from).c_str(), nullptr)) return last_error();
    return {};
}

namespace {
// The start of the reparse data of a symbolic link or junction (the layout
// FSCTL_GET_REPARSE_POINT answers; the SDK declares it only for drivers).
struct LinkReparseData {
    ULONG tag;
    USHORT data_length, reserved;
    USHORT substitute_offset, substitute_length, print_offset, print_length;
};
} // namespace

Result<stdfs::path> read_link(const stdfs::path& link) {
    if (has_nul(link)) return nul_error();
    Fd f = own(open_raw(native(link), FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!f.valid()) return last_system_error();
    std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(H(f), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got,
                           nullptr))
        return last_system_error();
    LinkReparseData d{};
    if (got < sizeof d) return error_of(ERROR_NOT_A_REPARSE_POINT);
    std::memcpy(&d, buf.data(), sizeof d);
    if (d.tag != IO_REPARSE_TAG_SYMLINK && d.tag != IO_REPARSE_TAG_MOUNT_POINT) return error_of(ERROR_NOT_A_REPARSE_POINT);
    // A symbolic link's names follow a flags word; a junction's follow at once.
    size_t names = sizeof d + (d.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
    if (names + d.print_offset + d.print_length > got) return error_of(ERROR_INVALID_DATA);
    std::wstring target(d.print_length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), buf.data() + names + d.print_offset, d.print_length);
    return stdfs::path(std::move(target));
}

std::error_code make_link(const stdfs::path& target, const stdfs::path& link) {
    if (has_nul(target) || has_nul(link)) return nul_code();
    std::wstring t = target.native();
    for (auto& c : t)
        if (c == L'/') c = L'\\';
    // A link to a folder is marked as one; a target not there yet is taken for a file.
    auto at = target.is_absolute() ? target : link.parent_path() / target;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (kind_of(at, Follow::Yes) == Kind::Dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(native(link).c_str(), t.c_str(), flags)) return last_error();
    return {};
}

bool folder_in_use(const std::error_code& err) {
    return err.category() == std::system_category() &&
           (err.value() == ERROR_SHARING_VIOLATION || err.value() == ERROR_ACCESS_DENIED);
}

bool file_in_use(const std::error_code& err) {
    return err.category() == std::system_category() && err.value() == ERROR_SHARING_VIOLATION;
}

} // namespace pb::fs

#endif
