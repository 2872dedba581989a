/*
 * Watches a folder tree on Windows by keeping one overlapped ReadDirectoryChangesW read pending on
 * a directory handle. open() makes two manual-reset events (changed and stop), opens the folder
 * and starts the first read. wait() blocks on stop and, while a read is pending, on changed; it
 * turns a finished read into relative paths and starts the next read at once. An empty path stands
 * for changes the system could not list one by one. stop() only sets its event, so it can end a
 * wait from another thread, and the destructor cancels a pending read and waits for it to end.
 */
#include "platform/tree_watch.hpp"

#include <vector>

#include <windows.h>

#include "core/fs.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {

struct TreeWatch::Impl {
    os::Fd folder;
    // Manual reset: the event stays signalled until arm() resets it, so a wait that times out
    // never consumes a finished read.
    os::Fd changed = win::own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    os::Fd stop = win::own(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // True only while a read is pending; wait() and the destructor decide from it whether changed
    // can still fire.
    bool armed = false;

    std::vector<DWORD> buf = std::vector<DWORD>(16384); // 64 KiB, DWORD-aligned as the call needs
    OVERLAPPED ov{};

    // A read is always outstanding from open() on, so no change made after
    // open() returned is missed; the next one starts as soon as one ends.
    bool arm() {
        // Each new overlapped call needs a zeroed OVERLAPPED; the old one still holds the finished
        // read's state.
        ov = OVERLAPPED{};
        ov.hEvent = win::raw(changed);
        ::ResetEvent(win::raw(changed));
        constexpr DWORD kWhat = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES;
        // TRUE asks for the whole subtree; with &ov and no completion routine the call returns at
        // once and the result arrives through the changed event.
        armed = ::ReadDirectoryChangesW(win::raw(folder), buf.data(), static_cast<DWORD>(buf.size() * sizeof(DWORD)),
                                        TRUE, kWhat, nullptr, &ov, nullptr);
        return armed;
    }

    void collect(DWORD bytes, std::vector<std::filesystem::path>& out) const {
        if (bytes == 0) {
            out.emplace_back(); // the system's buffer overflowed
            return;
        }
        // Entries are chained by byte offsets from each entry, and FileNameLength counts bytes
        // without a NUL: a length of 10 gives 5 characters.
        auto* base = reinterpret_cast<const char*>(buf.data());
        for (DWORD off = 0;;) {
            auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
            out.emplace_back(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)));
            if (info->NextEntryOffset == 0) return;
            off += info->NextEntryOffset;
        }
    }

    // The system writes into buf and ov until the read ends, so the waiting GetOverlappedResult
    // must finish before the members, and the handles, are destroyed.
    ~Impl() {
        if (armed) {
            DWORD bytes = 0;
            ::CancelIoEx(win::raw(folder), &ov);
            ::GetOverlappedResult(win::raw(folder), &ov, &bytes, TRUE);
        }
    }
};

Result<std::unique_ptr<TreeWatch>> TreeWatch::open(const std::filesystem::path& folder, Policy) {
    auto impl = std::make_unique<Impl>();
    // The events come from Impl's member initializers, so their failure is first seen here.
    if (!impl->changed.valid() || !impl->stop.valid()) return win::last_error();
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS; the sharing flags let other programs
    // rename or delete inside the watched folder.
    impl->folder = win::own(::CreateFileW(fs::system_form(folder).c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!impl->folder.valid()) return win::last_error();
    if (!impl->arm()) return win::last_error();
    return std::unique_ptr<TreeWatch>(new TreeWatch(std::move(impl)));
}

std::optional<std::vector<std::filesystem::path>> TreeWatch::wait(std::optional<std::chrono::milliseconds> limit) {
    auto& w = *impl_;
    HANDLE events[2] = {win::raw(w.stop), win::raw(w.changed)};
    // Once the folder has gone there is nothing left to wait for but the stop.
    DWORD n = w.armed ? 2 : 1;
    // Stop has the lower index, so when both events are signalled the wait reports stop.
    DWORD r = ::WaitForMultipleObjects(n, events, FALSE, limit ? static_cast<DWORD>(limit->count()) : INFINITE);
    if (r == WAIT_TIMEOUT) return std::vector<std::filesystem::path>{};
    // Stop, and a failed wait, both end watching.
    if (r != WAIT_OBJECT_0 + 1) return std::nullopt;
    std::vector<std::filesystem::path> out;
    DWORD bytes = 0;
    // FALSE is enough here: changed being signalled means the read has finished.
    if (::GetOverlappedResult(win::raw(w.folder), &w.ov, &bytes, FALSE)) {
        w.collect(bytes, out);
    } else if (::GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        out.emplace_back();
    } else {
        w.armed = false; // the folder is gone
        return out;
    }
    // A failed arm() leaves armed false, so later waits listen only for stop.
    w.arm();
    return out;
}

void TreeWatch::stop() { ::SetEvent(win::raw(impl_->stop)); }

TreeWatch::TreeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TreeWatch::~TreeWatch() = default;

} // namespace pb::platform
