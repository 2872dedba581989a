#pragma once
// Helpers shared by the Windows half of this folder and of core/fs (never
// included by other code): UTF-8 <-> UTF-16 text, owned handles and system error texts.
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "core/error.hpp"

namespace pb::platform::win {

// Invalid input is replaced, never dropped silently to an empty text.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The system's message for a Windows error code, with the code.
Error error(DWORD code);
inline Error last_error() { return error(::GetLastError()); }

// An owned kernel handle, closed when dropped.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (h_) ::CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;
};

} // namespace pb::platform::win
