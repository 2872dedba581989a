/*
 * Converts UTF-8 text to the system's ANSI code page and, when a character does not fit, tries to
 * make paths fit by using their short form. to_ansi is the one conversion test, and ansi_writes
 * wraps it. path_start finds a drive or share inside a ";"-separated part, and shortened combines
 * the two. with_short_paths and unwritable_part split an argument on ";" and work part by part,
 * while code_page_names asks the same question of one path.
 */
#include "platform/code_page.hpp"

#include <windows.h>

#include "core/fs.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {

namespace {

// `w` in the ANSI code page; false when a character has no place in it.
bool to_ansi(std::wstring_view w, std::string& out) {
    out.clear();
    if (w.empty()) return true;
    const UINT cp = ::GetACP();
    const int n = static_cast<int>(w.size());
    // When the ANSI code page is UTF-8, every character fits, so the conversion cannot lose
    // anything.
    if (cp == CP_UTF8) {
        out = win::utf8(w);
        return true;
    }
    BOOL lossy = FALSE;
    // This first call only measures the output. WC_NO_BEST_FIT_CHARS makes a character without an
    // exact counterpart set `lossy` instead of being swapped for a look-alike.
    int size = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), n, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return false;
    out.assign(static_cast<size_t>(size), '\0');
    // The second call fills the buffer sized by the first and checks `lossy` again.
    size = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), n, out.data(), size, nullptr, &lossy);
    return size > 0 && !lossy;
}

bool ansi_writes(std::wstring_view w) {
    std::string ignored;
    return to_ansi(w, ignored);
}

// Where a path begins in `part`: its drive ("C:\", "C:/") or share ("\\").
size_t path_start(std::wstring_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
        // The share test runs before the drive test at each index, so "x\\srv\share" returns 1.
        if (i + 1 < part.size() && part[i] == L'\\' && part[i + 1] == L'\\') return i;
        const wchar_t c = part[i];
        const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
        // Example: in "-Dlib=C:\games" the drive test matches at index 6, where 'C' is followed by
        // ":\".
        if (letter && i + 2 < part.size() && part[i + 1] == L':' && (part[i + 2] == L'\\' || part[i + 2] == L'/'))
            return i;
    }
    return std::wstring_view::npos;
}

// One ";"-separated part of an argument, its path shortened when that helps.
std::wstring shortened(std::wstring_view part) {
    if (ansi_writes(part)) return std::wstring(part);
    const size_t at = path_start(part);
    if (at == std::wstring_view::npos) return std::wstring(part);
    // Only the text from the drive or share onward is shortened; a prefix such as "-Dlib=" is kept
    // as it is.
    const std::wstring path(part.substr(at));
    const std::wstring brief = win::short_path(std::filesystem::path(path));
    // An empty short form, or one the code page still cannot write, leaves the part unchanged.
    if (brief.empty() || !ansi_writes(brief)) return std::wstring(part);
    return std::wstring(part.substr(0, at)) + brief;
}

} // namespace

Result<std::string> to_system_code_page(std::string_view utf8, std::string_view what) {
    std::string out;
    if (!to_ansi(win::wide(utf8), out))
        return Error(std::string(what) + " holds a character that this system's code page cannot write");
    return out;
}

std::string with_short_paths(std::string_view arg) {
    const std::wstring w = win::wide(arg);
    if (ansi_writes(w)) return std::string(arg);
    std::wstring out;
    size_t from = 0;
    for (;;) {
        const size_t end = w.find(L';', from);
        // With no further ';', npos as the count takes the rest of the string, so the last part is
        // still passed, even when it is empty after a trailing ';'.
        out += shortened(std::wstring_view(w).substr(from, end == std::wstring::npos ? end : end - from));
        if (end == std::wstring::npos) break;
        out += L';';
        from = end + 1;
    }
    return win::utf8(out);
}

std::optional<Unwritable> unwritable_part(std::string_view arg) {
    const std::wstring w = win::wide(arg);
    if (ansi_writes(w)) return std::nullopt;
    for (size_t from = 0;;) {
        const size_t end = w.find(L';', from);
        const auto part = std::wstring_view(w).substr(from, end == std::wstring::npos ? end : end - from);
        const size_t at = path_start(part);
        // Reports the first path the code page cannot write, with true marking it as a path.
        if (at != std::wstring_view::npos && !ansi_writes(part.substr(at))) return Unwritable{win::utf8(part.substr(at)), true};
        if (end == std::wstring::npos) break;
        from = end + 1;
    }
    // When no path is at fault (the unwritable characters lie outside every path), the whole
    // argument is reported with false.
    return Unwritable{std::string(arg), false};
}

bool code_page_names(const std::filesystem::path& p) {
    if (ansi_writes(p.native())) return true;
    // A path the code page cannot write may still be reachable through its short name.
    const std::wstring brief = win::short_path(p);
    return !brief.empty() && ansi_writes(brief);
}

} // namespace pb::platform
