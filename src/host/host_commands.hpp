#pragma once
// The host's own commands, called through the same bridge as the core's:
//
//   window:minimize  window:maximize  window:unmaximize  window:toggle_maximize
//   window:is_maximized -> bool   window:close  window:hide  window:show
//   window:set_focus   window:start_dragging (from the drag region's mousedown)
//   window:start_resize_dragging {edge: n|s|e|w|ne|nw|se|sw}
//   the read-only queries: window:is_minimized  window:is_visible
//   window:is_focused  window:is_decorated  window:is_resizable
//   window:is_maximizable  window:is_minimizable  window:is_closable
//   window:is_enabled  window:is_fullscreen  window:is_always_on_top -> bool;
//   window:inner_size  window:outer_size -> {width, height};
//   window:inner_position  window:outer_position -> {x, y} (physical pixels);
//   window:scale_factor -> number;  window:title -> text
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
// The names and the reading of their arguments live here, once; each toolkit
// (gtk/, win/) carries the operations out through the two interfaces below.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/json.hpp"

namespace pb::host {

enum class Edge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// What the read-only queries answer, read from the window when asked.
struct WindowFacts {
    bool minimized = false, visible = false, focused = false;
    int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0; // physical pixels
    int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
    double scale = 1;
    std::string title;
};

// The main window as the page's title bar drives it. Main thread only.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool is_maximized() = 0;
    virtual WindowFacts facts() = 0;
    virtual void close() = 0;
    virtual void hide() = 0;
    virtual void show() = 0;
    virtual void set_focus() = 0;
    // Both follow the left-button press the page just saw.
    virtual void start_dragging() = 0;
    virtual void start_resize_dragging(Edge edge) = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogOptions {
    bool saving = false;
    bool directory = false, multiple = false; // open only
    std::optional<std::string> title, default_path;
    std::vector<FileFilter> filters; // ignored when choosing a folder
};

struct MessageOptions {
    bool confirm = false;
    std::string message;
    std::optional<std::string> title, kind, ok_label, cancel_label;
};

// The system's dialogs, modal to the main window. Each answers its responder
// when the player closes it: a file dialog with null (cancelled), a path, or
// a list of paths when `multiple`; a message with null; a confirmation with
// true or false. Main thread only.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    virtual void show_file_dialog(const FileDialogOptions& options, std::shared_ptr<app::Responder> responder) = 0;
    virtual void show_message(const MessageOptions& options, std::shared_ptr<app::Responder> responder) = 0;
};

// Runs a host command on the main thread, answering `responder`. False when
// the name is not one of the table above (the bridge then refuses it); bad
// arguments are answered with an error and count as handled. A null window
// or dialog host answers that the operation is not available.
bool run_host_command(const std::string& cmd, const Json& args, std::shared_ptr<app::Responder> responder,
                      WindowControl* window, DialogHost* dialogs);

// The edge named by `edge` ("n", "se", ...).
std::optional<Edge> edge_named(std::string_view edge);

// Reading the dialogs' arguments (errors name the command and the key).
Result<std::vector<FileFilter>> read_filters(const cmd::Args& a);
Result<FileDialogOptions> read_file_dialog(const cmd::Args& a, bool saving);
Result<MessageOptions> read_message_dialog(const cmd::Args& a, bool confirm);

// A filter's extensions as the dialogs use them, the same on both systems:
// a leading "." is dropped, and each character that would widen the match or
// end a pattern or the list (* ? [ ] \ ; | and NUL) is left out; an
// extension with nothing left is skipped. A filter with no extension left
// is not offered.
std::vector<std::string> dialog_extensions(const FileFilter& f);

// The filter's extensions as a list of patterns, "*.png;*.jpg" (the form of
// the Windows file dialogs, which match letters in any case).
std::string filter_patterns(const FileFilter& f);

// One extension as a pattern that matches its letters in any case,
// "*.[pP][nN][gG]" (the form of the GTK file chooser, which matches case).
std::string case_blind_pattern(const std::string& extension);

} // namespace pb::host
