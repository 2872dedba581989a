#pragma once
// The GTK dialogs of dialog:* (host/host_commands.hpp): native file choosers
// and message dialogs, modal to the main window.
#include <gtk/gtk.h>

#include "host/host_commands.hpp"

namespace pb::host {

class GtkDialogHost : public DialogHost {
public:
    explicit GtkDialogHost(GtkWindow* parent) : parent_(parent) {}
    void show_file_dialog(const FileDialogOptions& options, std::shared_ptr<app::Responder> responder) override;
    void show_message(const MessageOptions& options, std::shared_ptr<app::Responder> responder) override;

private:
    GtkWindow* parent_;
};

} // namespace pb::host
