#pragma once
// dialog:* commands: file open/save dialogs and message/confirm dialogs, shown
// modal to the main window and answered when the player closes them.
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "core/json.hpp"

namespace pb::host {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// "*.png" matched in any letter case: "*.[pP][nN][gG]".
std::string extension_pattern(const std::string& ext);
Result<std::vector<FileFilter>> read_filters(const cmd::Args& a);

bool run_dialog_command(const std::string& cmd, const Json& args, std::shared_ptr<app::Responder> responder,
                        GtkWindow* parent);

} // namespace pb::host
