/*
 * Converts text between UTF-8 and UTF-16, formats Windows error codes as messages and finds a
 * path's short 8.3 form. Each conversion and the short-name lookup ask the system for the size
 * first and fill the buffer with a second call. error() takes the text FormatMessageW allocates,
 * frees it, trims its line end and final dot, and appends the code. short_path() first asks the
 * seam that set_short_names_seam installs, if any, and uses the system only when the seam gives no
 * answer.
 */
#include "platform/windows_util.hpp"

#include <atomic>

#include "core/fs.hpp"
#include "platform/code_page.hpp"

namespace pb::platform {

namespace {
// Atomic so a store from one thread and a load in short_path() on another need no lock; null means
// no seam.
std::atomic<ShortNamesSeam> g_short_names_seam{nullptr};
} // namespace

void set_short_names_seam(ShortNamesSeam seam) { g_short_names_seam.store(seam); }

} // namespace pb::platform

namespace pb::platform::win {

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    // With no output buffer the call returns the UTF-16 units needed.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view s) {
    if (s.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

Error error(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // With no system text the fallback message is used, still followed by the code.
    std::wstring text = n && buf ? std::wstring(buf, n) : L"Windows error";
    if (buf) ::LocalFree(buf);
    // A message ending ".\r\n" loses those three characters before " (os error N)" is added.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return Error(utf8(text) + " (os error " + std::to_string(code) + ")");
}

std::wstring short_path(const std::filesystem::path& p) {
    if (const auto seam = g_short_names_seam.load())
        if (auto answer = seam(p)) return wide(*answer);
    // Asked in the long form, which the call takes past MAX_PATH.
    const std::wstring full = fs::system_form(p).native();
    DWORD n = ::GetShortPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring out(n, L'\0');
    n = ::GetShortPathNameW(full.c_str(), out.data(), n);
    // A result at least as long as the buffer means the name needed more room than the first call
    // reported.
    if (n == 0 || n >= out.size()) return {};
    out.resize(n);
    // Eight characters "\\?\UNC\" are replaced by two backslashes: \\?\UNC\srv\share becomes
    // \\srv\share.
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + out.substr(8);
    if (out.rfind(L"\\\\?\\", 0) == 0) return out.substr(4);
    return out;
}

} // namespace pb::platform::win
