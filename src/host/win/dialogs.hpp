#pragma once
// The Windows dialogs of dialog:* (host/host_commands.hpp): the common item
// dialogs to open and save files and to choose folders, and message boxes,
// modal to the main window. Each runs its own loop: call it on the main
// thread outside any WebView2 callback.
//
// The main thread's queue goes on inside a dialog's loop (host/main_thread.hpp),
// so the page may ask for another dialog while one is open: it waits until
// the open one is closed and then opens; dialogs never stand on one another.
#include <windows.h>

#include <deque>
#include <functional>

#include "host/host_commands.hpp"

namespace pb::host::win {

class Win32DialogHost : public DialogHost {
public:
    explicit Win32DialogHost(HWND owner) : owner_(owner) {}
    void show_file_dialog(const FileDialogOptions& options, std::shared_ptr<app::Responder> responder) override;
    void show_message(const MessageOptions& options, std::shared_ptr<app::Responder> responder) override;

private:
    // Runs `dialog` now, or after the open one and those waiting before it
    // (from the first caller's loop).
    void in_turn(std::function<void()> dialog);

    HWND owner_;
    bool open_ = false;
    std::deque<std::function<void()>> waiting_;
};

// The file dialog's answer: null (cancelled), a path, or a list of paths
// when `multiple`; an error text when the dialog could not be shown.
Result<Json> run_file_dialog(HWND owner, const FileDialogOptions& options);

} // namespace pb::host::win
