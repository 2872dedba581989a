#pragma once
// Shared bits of the Windows platform tests.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <windows.h>

namespace pb::test_win {

// The helper program (tests/platform/windows/child_program.cpp). CMake names
// it by its build path; Wine shows the build machine's root as drive Z:.
inline std::filesystem::path child_program() {
    std::string p = PB_WIN_CHILD;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    return std::filesystem::path(std::u8string(p.begin(), p.end()));
}

// A fresh folder of the test's own, removed at the end.
class TempDir {
public:
    explicit TempDir(const std::wstring& name) {
        path_ = std::filesystem::temp_directory_path() /
                (L"pb-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

// The process is there and has not ended.
inline bool process_alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

} // namespace pb::test_win
