#pragma once
// UTF-8 <-> UTF-16 for the small Windows test programs, which link nothing of
// the launcher; and the system's ANSI code page, in which Java reads an
// argument file (and the launcher writes one).
#include <windows.h>

#include <string>

namespace pbtest {

inline std::string narrow(const std::wstring& w, UINT code_page) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(code_page, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::wstring widen(const std::string& s, UINT code_page) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

inline std::string utf8(const std::wstring& w) { return narrow(w, CP_UTF8); }
inline std::wstring wide(const std::string& s) { return widen(s, CP_UTF8); }
inline std::string to_code_page(const std::string& utf8_text) { return narrow(wide(utf8_text), CP_ACP); }
inline std::string from_code_page(const std::string& bytes) { return utf8(widen(bytes, CP_ACP)); }

} // namespace pbtest
