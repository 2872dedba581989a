// The Windows half of the file layer (see core/fs.hpp): handles are HANDLEs.
#include <windows.h>

#include "core/handle.hpp"
#include "platform/windows_util.hpp"

namespace pb::os {

void Fd::reset(NativeHandle h) {
    if (h_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(h_));
    h_ = h;
}

Status Fd::close() {
    if (h_ == kNoHandle) return {};
    HANDLE h = reinterpret_cast<HANDLE>(release());
    if (!::CloseHandle(h)) return platform::win::last_error();
    return {};
}

} // namespace pb::os
