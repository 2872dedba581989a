#include "platform/thread.hpp"

#include <windows.h>

#include "platform/windows_util.hpp"

namespace pb::platform {
namespace {

DWORD WINAPI run_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

} // namespace

Status run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
    // The size is what the thread reserves, not what it commits at the start.
    HANDLE t = ::CreateThread(nullptr, stack_bytes, run_body, const_cast<std::function<void()>*>(&body),
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t) return win::last_error();
    ::WaitForSingleObject(t, INFINITE);
    ::CloseHandle(t);
    return {};
}

} // namespace pb::platform
