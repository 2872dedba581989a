#pragma once
// Helpers shared by the Windows half of this folder and of core/fs (never
// included by other code): UTF-8 <-> UTF-16 text, handles and system error texts.
#include <filesystem>
#include <string>
#include <string_view>

#include <windows.h>

#include "core/error.hpp"
#include "core/handle.hpp"

namespace pb::platform::win {

// Invalid input is replaced, never dropped silently to an empty text.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The system's message for a Windows error code, with the code.
Error error(DWORD code);
inline Error last_error() { return error(::GetLastError()); }

// Kernel handles are owned by os::Fd, as files and pipes are. Calls that make
// a handle fail with NULL or INVALID_HANDLE_VALUE depending on the call: both
// become "none".
inline os::Fd own(HANDLE h) {
    return os::Fd(h == nullptr || h == INVALID_HANDLE_VALUE ? os::kNoHandle : reinterpret_cast<os::NativeHandle>(h));
}
// The handle to pass to a system call; NULL when there is none.
inline HANDLE raw(const os::Fd& fd) { return fd.valid() ? reinterpret_cast<HANDLE>(fd.get()) : nullptr; }

// `p`, an existing file or folder, by its short (8.3) names, as a plain path
// (without the "\\?\" prefix); empty when the system gives none.
std::wstring short_path(const std::filesystem::path& p);

} // namespace pb::platform::win
