// The file helpers of support/testing.hpp: temporary folders, whole-file
// reads and writes, links, system error texts.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "support/testing.hpp"

#include "core/fs.hpp"
#include "support/runner_session.hpp"
#ifdef _WIN32
#include <windows.h>

#include "platform/windows_rules.hpp"
#endif

namespace pbtest {

// Draws two random_device numbers for the name and tries again whenever create_directory makes
// nothing, so each TempDir gets a folder no one else had.
TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = fs::temp_directory_path() / ("pbtest-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(path_, ec)) break;
    }
}

// Through the file layer, which never follows a link out of the folder and
// removes what Windows names only in the long form (device names, long paths).
TempDir::~TempDir() {
    std::error_code ec;
    // Adds full owner rights on the root before removing it, so a test that took rights away does
    // not leave the tree behind.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    (void)pb::fs::remove_tree(path_);
}

void write_file(const fs::path& p, const std::string& content) {
    // Creates missing parent folders so a nested file can be written in one call; the stream
    // truncates a file already there.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
}

std::string read_file(const fs::path& p) {
    // Binary mode keeps line endings byte for byte on Windows.
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void set_mtime(const fs::path& p, int64_t unix_seconds) {
    // Goes through the system clock, so unix_seconds means seconds since the Unix epoch whatever
    // epoch file_clock uses.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
}

bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // Returns false instead of throwing when the link cannot be made.
    fs::create_symlink(target, link, ec);
    return !ec;
}

#ifdef _WIN32
namespace {

// Wine's own name of the Unix path a Windows path stands for; none outside Wine.
std::optional<std::string> unix_path(const fs::path& p) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    // Looked up at run time because only Wine's kernel32 exports it; on Windows itself fn is null
    // and the answer is nullopt.
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return std::nullopt;
    char* name = fn(p.c_str());
    if (!name) return std::nullopt;
    // Copies the name out before freeing it on the process heap, where this export hands it back.
    std::string out(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// Runs a Unix program under Wine (Wine starts a Unix executable named by its
// path). Wine's process for it may end before the Unix program has: callers
// wait for what it does.
void run_unix(const std::string& program, const std::vector<std::string>& args) {
    auto line = pb::fs::path_from_utf8(pb::platform::windows_command_line(program, args)).wstring();
    // Names the Unix program through drive Z:, which Wine maps to the Unix root by default.
    auto exe = L"Z:" + pb::fs::path_from_utf8(program).wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A process that cannot start is ignored here; callers learn of it by waiting for its effect,
    // and a started one is awaited for at most 60 seconds.
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    ::WaitForSingleObject(pi.hProcess, 60000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

bool seen_as_link(const fs::path& link) {
    // Only a reparse point counts as a link; a missing entry gives INVALID_FILE_ATTRIBUTES and so
    // false.
    DWORD attrs = ::GetFileAttributesW(pb::fs::system_form(link).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::optional<std::string> link_folder(const fs::path& target, const fs::path& link) {
    // A native directory link is accepted only if it then reads back as a reparse point; otherwise
    // the link is made from Wine's Unix side.
    if (::CreateSymbolicLinkW(pb::fs::system_form(link).c_str(), pb::fs::system_form(target).c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        seen_as_link(link))
        return std::nullopt;
    auto t = unix_path(target), l = unix_path(link);
    // Outside Wine unix_path has no answer, so a failed native link ends here.
    if (!t || !l) return "no link to a folder can be made here";
    run_unix("/bin/ln", {"-s", *t, *l});
    // run_unix may return before ln has finished, so this polls until the link shows.
    if (!wait_until([&] { return seen_as_link(link); })) return "Wine's Unix side made no link";
    return std::nullopt;
}

std::optional<std::string> write_unix_file(const fs::path& folder, const std::string& name, const std::string& text) {
    auto dir = unix_path(folder);
    if (!dir) return "no Unix side here";
    const std::string file = *dir + "/" + name;
    // Text and file go in as $1 and $2 with "sh" as $0, so the shell never parses them; printf
    // '%s' writes the text with no newline added.
    run_unix("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", text, file});
    // The file is looked for from the Windows side, by name in a listing of the folder.
    auto made = [&] {
        auto entries = pb::fs::list_dir(folder);
        return entries && std::any_of(entries->begin(), entries->end(), [&](const auto& e) { return e.name == name; });
    };
    if (!wait_until(made)) return "Wine's Unix side made no " + name;
    return std::nullopt;
}

void remove_folder_link(const fs::path& link) {
    if (!seen_as_link(link)) return;
    // RemoveDirectoryW removes the link, not the folder it points to; if the link is still seen,
    // rm on the Unix side removes it and this waits until it is gone.
    if (::RemoveDirectoryW(pb::fs::system_form(link).c_str()) && !seen_as_link(link)) return;
    if (auto l = unix_path(link)) run_unix("/bin/rm", {"-f", *l});
    wait_until([&] { return !seen_as_link(link); });
}

std::string os_error(int, unsigned windows_code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, windows_code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : L"Windows error";
    if (buf) ::LocalFree(buf);
    while (!text.empty() && std::wstring_view(L"\r\n .").find(text.back()) != std::wstring_view::npos) text.pop_back();
    // Same "<text> (os error N)" form as the Linux branch.
    return pb::fs::path_to_utf8(fs::path(text)) + " (os error " + std::to_string(windows_code) + ")";
}
#else
std::optional<std::string> link_folder(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    // No fallback here: the error text is returned as is.
    if (ec) return "no symbolic link can be made here: " + ec.message();
    return std::nullopt;
}

bool under_wine() { return false; }

std::optional<std::string> write_unix_file(const fs::path& folder, const std::string& name, const std::string& text) {
    write_file(folder / name, text);
    return std::nullopt;
}

void remove_folder_link(const fs::path& link) {
    std::error_code ec;
    // Removes the link itself, never its target; an error such as an already missing link is
    // ignored.
    fs::remove(link, ec);
}

std::string os_error(int linux_code, unsigned) {
    // For example ENOENT gives "No such file or directory (os error 2)".
    return std::generic_category().message(linux_code) + " (os error " + std::to_string(linux_code) + ")";
}
#endif

// Each passes both codes and the platform's os_error uses its own: ENOENT on Linux, Windows codes
// 2 (file not found) and 3 (path not found).
std::string missing_file() { return os_error(ENOENT, 2); }
std::string missing_folder() { return os_error(ENOENT, 3); }

} // namespace pbtest
