#pragma once
// The host's own commands, called through the same bridge as the core's:
//
//   window:minimize  window:maximize  window:unmaximize  window:toggle_maximize
//   window:is_maximized -> bool   window:close  window:hide  window:show
//   window:set_focus   window:start_dragging (from the drag region's mousedown)
//   window:start_resize_dragging {edge: n|s|e|w|ne|nw|se|sw}
//   dialog:open {directory?, multiple?, title?, defaultPath?, filters?: [{name, extensions}]}
//       -> null (cancelled) | path | [paths] (when multiple)
//   dialog:save {title?, defaultPath?, filters?} -> null | path
//   dialog:message {message, title?, kind?: info|warning|error} -> null
//   dialog:confirm {message, title?, okLabel?, cancelLabel?, kind?} -> bool
//   opener:open_url {url}     only absolute http(s) addresses with a host
//   opener:open_folder {path} an existing folder
//   opener:reveal {path}      selects the item in the file manager
//
// Any other name under these prefixes is refused by the bridge as not allowed.
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "core/json.hpp"

namespace pb::host {

// Remembers the view's left-button presses, which window drags start from.
void watch_presses(GtkWidget* view);

// Runs on the main thread. False when the name is not a host command.
bool run_host_command(const std::string& cmd, const Json& args, std::shared_ptr<app::Responder> responder,
                      GtkWindow* window);

} // namespace pb::host
