#include "platform/tree_watch.hpp"

#include <thread>
#include <vector>

#include <windows.h>

#include "platform/windows_util.hpp"

namespace pb::platform {

struct TreeWatch::Impl {
    win::Handle folder;
    win::Handle changed{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    win::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Sink sink;
    std::thread thread;

    std::vector<DWORD> buf = std::vector<DWORD>(16384); // 64 KiB, DWORD-aligned as the call needs
    OVERLAPPED ov{};

    bool arm() {
        ov = OVERLAPPED{};
        ov.hEvent = changed.get();
        ::ResetEvent(changed.get());
        constexpr DWORD kWhat = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES;
        return ::ReadDirectoryChangesW(folder.get(), buf.data(), static_cast<DWORD>(buf.size() * sizeof(DWORD)),
                                       TRUE, kWhat, nullptr, &ov, nullptr);
    }

    void report(DWORD bytes) {
        if (bytes == 0) {
            sink({}); // the system's buffer overflowed
            return;
        }
        auto* base = reinterpret_cast<const char*>(buf.data());
        for (DWORD off = 0;;) {
            auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
            sink(std::filesystem::path(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t))));
            if (info->NextEntryOffset == 0) return;
            off += info->NextEntryOffset;
        }
    }

    // The first read is started before start() returns, so no change made
    // after that is missed; each later one as soon as the last has ended.
    void run() {
        do {
            HANDLE wait[2] = {changed.get(), stop.get()};
            DWORD w = ::WaitForMultipleObjects(2, wait, FALSE, INFINITE);
            DWORD bytes = 0;
            if (w != WAIT_OBJECT_0) {
                ::CancelIoEx(folder.get(), &ov);
                ::GetOverlappedResult(folder.get(), &ov, &bytes, TRUE);
                return;
            }
            if (!::GetOverlappedResult(folder.get(), &ov, &bytes, FALSE)) {
                if (::GetLastError() != ERROR_NOTIFY_ENUM_DIR) return; // the folder is gone
                bytes = 0;
            }
            report(bytes);
        } while (arm());
    }
};

Result<std::unique_ptr<TreeWatch>> TreeWatch::start(const std::filesystem::path& folder, Sink sink) {
    auto impl = std::make_unique<Impl>();
    if (!impl->changed || !impl->stop) return win::last_error();
    impl->folder.reset(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!impl->folder) return win::last_error().context("watching " + win::utf8(folder.native()));
    impl->sink = std::move(sink);
    if (!impl->arm()) return win::last_error().context("watching " + win::utf8(folder.native()));
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<TreeWatch>(new TreeWatch(std::move(impl)));
}

TreeWatch::TreeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TreeWatch::~TreeWatch() {
    ::SetEvent(impl_->stop.get());
    if (impl_->thread.joinable()) impl_->thread.join();
}

} // namespace pb::platform
