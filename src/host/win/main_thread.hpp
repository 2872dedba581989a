#pragma once
// The Windows half of host/main_thread.hpp.
#include <windows.h>

namespace pb::host::win {

// Makes the main thread's queue live: call once on the main thread, before
// its message loop. Work queued earlier runs once the loop starts.
bool start_main_thread_queue(HINSTANCE instance);

} // namespace pb::host::win
