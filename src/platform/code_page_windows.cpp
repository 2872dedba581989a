#include "platform/code_page.hpp"

#include <windows.h>

#include "platform/windows_util.hpp"

namespace pb::platform {

Result<std::string> to_system_code_page(std::string_view utf8, std::string_view what) {
    const std::wstring w = win::wide(utf8);
    if (w.empty()) return std::string();
    const UINT cp = ::GetACP();
    const int n = static_cast<int>(w.size());
    if (cp == CP_UTF8) return std::string(utf8);
    BOOL lossy = FALSE;
    int size = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), n, nullptr, 0, nullptr, &lossy);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) size = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w.data(), n, out.data(), size, nullptr, &lossy);
    if (size <= 0 || lossy)
        return Error(std::string(what) + " holds a character that this system's code page cannot write");
    return out;
}

} // namespace pb::platform
