/*
 * Implements the Opener through ShellExecuteW. Folders and http(s) links are opened with the
 * "open" verb, and a file is revealed by starting explorer.exe with "/select,". Each failure
 * becomes an error whose context names the target.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/opener.hpp"
#include "platform/windows_util.hpp"

namespace pb::platform {
namespace {

Status shell_execute(const wchar_t* file, const wchar_t* params) {
    auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", file, params, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are errors (some are not system error codes).
    if (rc <= 32) return win::error(rc == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : static_cast<DWORD>(rc));
    return {};
}

bool is_http(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

class ShellOpener : public Opener {
public:
    Status open_folder(const std::filesystem::path& folder) override {
        return shell_execute(folder.c_str(), nullptr).context("opening " + win::utf8(folder.native()));
    }
    Status reveal_file(const std::filesystem::path& file) override {
        // Explorer selects the file in its folder's window.
        auto params = L"/select,\"" + file.native() + L"\"";
        return shell_execute(L"explorer.exe", params.c_str()).context("revealing " + win::utf8(file.native()));
    }
    Status open_url(const std::string& url) override {
        if (!is_http(url)) return Error("Only http and https links can be opened");
        return shell_execute(win::wide(url).c_str(), nullptr).context("opening " + url);
    }
};

} // namespace

Opener* shell_opener() {
    // A single static instance, so the returned pointer stays valid for the process's life.
    static ShellOpener o;
    return &o;
}

} // namespace pb::platform
