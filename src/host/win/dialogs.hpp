#pragma once
// The Windows dialogs of dialog:* (host/host_commands.hpp): the common item
// dialogs to open and save files and to choose folders, and message boxes,
// modal to the main window. Each runs its own loop: call it on the main
// thread outside any WebView2 callback.
#include <windows.h>

#include "host/host_commands.hpp"

namespace pb::host::win {

class Win32DialogHost : public DialogHost {
public:
    explicit Win32DialogHost(HWND owner) : owner_(owner) {}
    void show_file_dialog(const FileDialogOptions& options, std::shared_ptr<app::Responder> responder) override;
    void show_message(const MessageOptions& options, std::shared_ptr<app::Responder> responder) override;

private:
    HWND owner_;
};

// The file dialog's answer: null (cancelled), a path, or a list of paths
// when `multiple`; an error text when the dialog could not be shown.
Result<Json> run_file_dialog(HWND owner, const FileDialogOptions& options);

} // namespace pb::host::win
