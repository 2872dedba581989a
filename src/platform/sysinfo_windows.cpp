/*
 * Gives the same machine and process figures from Win32 calls; process_usage opens the process by
 * id and reads its times, working set and age.
 */
#include "platform/sysinfo.hpp"

#include <bit>

#include <windows.h>
#include <psapi.h>

#include "platform/windows_util.hpp"

namespace pb::platform {

std::string_view os_name() { return "windows"; }

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

uint64_t total_memory_bytes() {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!::GlobalMemoryStatusEx(&m)) return 0;
    return m.ullTotalPhys;
}

uint64_t available_cpus() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    // The bits set in this process's affinity mask are its usable processors; a failed call or an
    // empty mask falls back to all active ones.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask)
        return static_cast<uint64_t>(std::popcount(static_cast<uint64_t>(process_mask)));
    DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n ? n : 1;
}

uint64_t online_cpus() {
    DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n ? n : 1;
}

uint64_t page_size() {
    SYSTEM_INFO si{};
    ::GetSystemInfo(&si);
    return si.dwPageSize;
}

// Process times (GetProcessTimes) count in 100 ns units.
double clock_ticks_per_second() { return 1e7; }

std::optional<ProcessUsage> process_usage(int pid) {
    os::Fd h = win::own(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return std::nullopt;
    DWORD code = 0;
    // A process that has already ended gives nothing, even though its handle could still be
    // opened.
    if (!::GetExitCodeProcess(win::raw(h), &code) || code != STILL_ACTIVE) return std::nullopt;
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(win::raw(h), &created, &exited, &kernel, &user)) return std::nullopt;
    // Joins the two 32-bit halves into one count of 100 ns units.
    auto ticks = [](FILETIME t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    if (!::GetProcessMemoryInfo(win::raw(h), &mem, sizeof mem)) return std::nullopt;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t born = ticks(created), at = ticks(now);
    // FILETIME counts 100-nanosecond units.
    return ProcessUsage{static_cast<uint64_t>(mem.WorkingSetSize), (ticks(kernel) + ticks(user)) * 100,
                        at > born ? (at - born) * 100 : 0};
}

} // namespace pb::platform
