/*
 * Answers the page's host commands: the "window:", "dialog:" and "opener:" families are told apart
 * by prefix, and each handler returns false for a name it does not own, so the caller can try
 * elsewhere. Window commands either act on a WindowControl or answer from one WindowFacts snapshot
 * through a table of queries. Dialog commands are read from cmd::Args into option structs and
 * handed, with the responder, to a DialogHost; the extension helpers turn filters into the glob
 * patterns file dialogs take.
 */
#include "host/host_commands.hpp"

#include <cctype>
#include <map>

#include "host/opener_commands.hpp"

namespace pb::host {
namespace {

using WindowOp = void (*)(WindowControl&);

const std::map<std::string, WindowOp, std::less<>>& window_ops() {
    static const std::map<std::string, WindowOp, std::less<>> ops = {
        {"window:minimize", [](WindowControl& w) { w.minimize(); }},
        {"window:maximize", [](WindowControl& w) { w.maximize(); }},
        {"window:unmaximize", [](WindowControl& w) { w.unmaximize(); }},
        {"window:toggle_maximize", [](WindowControl& w) { w.is_maximized() ? w.unmaximize() : w.maximize(); }},
        {"window:close", [](WindowControl& w) { w.close(); }},
        {"window:hide", [](WindowControl& w) { w.hide(); }},
        {"window:show", [](WindowControl& w) { w.show(); }},
        {"window:set_focus", [](WindowControl& w) { w.set_focus(); }},
        {"window:start_dragging", [](WindowControl& w) { w.start_dragging(); }},
    };
    return ops;
}

using WindowQuery = Json (*)(const WindowFacts&);

Json size_of(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position_of(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// The main window's fixed settings answer as they are configured: no frame,
// resizable, maximisable, minimisable, closable, enabled, never full screen
// or always on top.
const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
    static const std::map<std::string, WindowQuery, std::less<>> queries = {
        {"window:is_minimized", [](const WindowFacts& f) { return Json(f.minimized); }},
        {"window:is_visible", [](const WindowFacts& f) { return Json(f.visible); }},
        {"window:is_focused", [](const WindowFacts& f) { return Json(f.focused); }},
        {"window:is_decorated", [](const WindowFacts&) { return Json(false); }},
        {"window:is_resizable", [](const WindowFacts&) { return Json(true); }},
        {"window:is_maximizable", [](const WindowFacts&) { return Json(true); }},
        {"window:is_minimizable", [](const WindowFacts&) { return Json(true); }},
        {"window:is_closable", [](const WindowFacts&) { return Json(true); }},
        {"window:is_enabled", [](const WindowFacts&) { return Json(true); }},
        {"window:is_fullscreen", [](const WindowFacts&) { return Json(false); }},
        {"window:is_always_on_top", [](const WindowFacts&) { return Json(false); }},
        {"window:inner_size", [](const WindowFacts& f) { return size_of(f.inner_width, f.inner_height); }},
        {"window:outer_size", [](const WindowFacts& f) { return size_of(f.outer_width, f.outer_height); }},
        {"window:inner_position", [](const WindowFacts& f) { return position_of(f.inner_x, f.inner_y); }},
        {"window:outer_position", [](const WindowFacts& f) { return position_of(f.outer_x, f.outer_y); }},
        {"window:scale_factor", [](const WindowFacts& f) { return Json(f.scale); }},
        {"window:title", [](const WindowFacts& f) { return Json(f.title); }},
    };
    return queries;
}

// Two commands are in neither table, since one asks the control itself and one needs an argument;
// any other "window:" name is not handled here, and run_host_command then returns false.
bool is_window_command(const std::string& cmd) {
    return window_ops().count(cmd) || window_queries().count(cmd) || cmd == "window:is_maximized" ||
           cmd == "window:start_resize_dragging";
}

std::string unavailable(const std::string& cmd) { return cmd + " is not available in this window"; }

bool run_window_command(const std::string& cmd, const Json& args, app::Responder& r, WindowControl* w) {
    if (!is_window_command(cmd)) return false;
    // A window command without a control is still claimed and answered with an error, so it never
    // falls through to another handler.
    if (!w) {
        r.reply_error(unavailable(cmd));
        return true;
    }
    // Asked of the control directly, not of the facts snapshot.
    if (cmd == "window:is_maximized") {
        r.reply(w->is_maximized());
        return true;
    }
    // Each query takes one facts() snapshot and answers a single field of it.
    if (auto q = window_queries().find(cmd); q != window_queries().end()) {
        r.reply(q->second(w->facts()));
        return true;
    }
    if (cmd == "window:start_resize_dragging") {
        auto it = args.find("edge");
        // An edge that is missing, not a string, or not one of the eight lowercase compass codes
        // becomes nullopt.
        auto edge = it != args.end() && it->is_string() ? edge_named(it->get<std::string>()) : std::nullopt;
        if (!edge) {
            r.reply_error("invalid args `edge` for command `window:start_resize_dragging`");
            return true;
        }
        w->start_resize_dragging(*edge);
        r.reply(nullptr);
        return true;
    }
    r.reply(nullptr); // answer first: closing ends the page
    // Only the op table's names are left here, since the other three cases have returned, so find
    // never yields end.
    window_ops().find(cmd)->second(*w);
    return true;
}

// A key for which required finds no value, or a null one, reads as false; any other value must
// pass a.boolean, whose error is returned.
Result<bool> opt_bool(const cmd::Args& a, std::string_view key) {
    auto v = a.required(key);
    if (!v || (*v)->is_null()) return false;
    return a.boolean(key);
}

bool run_dialog_command(const std::string& cmd, const Json& args, std::shared_ptr<app::Responder> r,
                        DialogHost* dialogs) {
    const bool file = cmd == "dialog:open" || cmd == "dialog:save";
    if (!file && cmd != "dialog:message" && cmd != "dialog:confirm") return false;
    if (!dialogs) {
        r->reply_error(unavailable(cmd));
        return true;
    }
    cmd::Args a(cmd, args);
    if (file) {
        auto o = read_file_dialog(a, cmd == "dialog:save");
        // A bad argument is answered at once; otherwise the responder moves to the dialog host,
        // which answers when the dialog ends.
        if (!o) r->reply_error(o.error().to_string());
        else dialogs->show_file_dialog(*o, std::move(r));
        return true;
    }
    auto m = read_message_dialog(a, cmd == "dialog:confirm");
    if (!m) r->reply_error(m.error().to_string());
    else dialogs->show_message(*m, std::move(r));
    return true;
}

} // namespace

// Only these eight lowercase names are accepted: "N" or "north" gives nullopt.
std::optional<Edge> edge_named(std::string_view edge) {
    static const std::map<std::string_view, Edge> edges = {
        {"n", Edge::North}, {"s", Edge::South}, {"e", Edge::East}, {"w", Edge::West},
        {"ne", Edge::NorthEast}, {"nw", Edge::NorthWest}, {"se", Edge::SouthEast}, {"sw", Edge::SouthWest}};
    auto it = edges.find(edge);
    if (it == edges.end()) return std::nullopt;
    return it->second;
}

Result<std::vector<FileFilter>> read_filters(const cmd::Args& a) {
    std::vector<FileFilter> out;
    auto v = a.required("filters");
    // Absent or null filters mean an empty list; the first filter lacking a text name or a list of
    // text extensions fails the whole read.
    if (!v || (*v)->is_null()) return out;
    if (!(*v)->is_array()) return a.invalid("filters", "expected a list of filters");
    for (const auto& f : **v) {
        cmd::Args fa(a.command(), f);
        PB_ASSIGN(std::string name, fa.text("name"));
        PB_ASSIGN(auto exts, fa.texts("extensions"));
        out.push_back({std::move(name), std::move(exts)});
    }
    return out;
}

Result<FileDialogOptions> read_file_dialog(const cmd::Args& a, bool saving) {
    FileDialogOptions o;
    o.saving = saving;
    PB_ASSIGN(o.directory, opt_bool(a, "directory"));
    PB_ASSIGN(o.multiple, opt_bool(a, "multiple"));
    // Both flags are still read, so a wrongly typed one still fails, but a save dialog never picks
    // folders or several files.
    if (saving) o.directory = o.multiple = false;
    PB_ASSIGN(o.title, a.opt_text("title"));
    PB_ASSIGN(o.default_path, a.opt_text("defaultPath"));
    PB_ASSIGN(o.filters, read_filters(a));
    return o;
}

Result<MessageOptions> read_message_dialog(const cmd::Args& a, bool confirm) {
    MessageOptions m;
    m.confirm = confirm;
    PB_ASSIGN(m.message, a.text("message"));
    PB_ASSIGN(m.title, a.opt_text("title"));
    PB_ASSIGN(m.kind, a.opt_text("kind"));
    PB_ASSIGN(m.ok_label, a.opt_text("okLabel"));
    PB_ASSIGN(m.cancel_label, a.opt_text("cancelLabel"));
    return m;
}

std::vector<std::string> dialog_extensions(const FileFilter& f) {
    std::vector<std::string> out;
    for (const auto& ext : f.extensions) {
        std::string_view rest = ext;
        // One leading dot is dropped, then glob and list characters and NULs, and an extension
        // left empty is skipped: ".t*xt" gives "txt", "*" gives nothing.
        if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
        std::string clean;
        for (char c : rest)
            if (std::string_view("*?[]\\;|", 7).find(c) == std::string_view::npos && c != '\0') clean += c;
        if (!clean.empty()) out.push_back(std::move(clean));
    }
    return out;
}

// Joins the cleaned extensions into one pattern list: {".png", "jpg"} gives "*.png;*.jpg", and a
// filter with no usable extension gives an empty string.
std::string filter_patterns(const FileFilter& f) {
    std::string out;
    for (const auto& ext : dialog_extensions(f)) {
        if (!out.empty()) out += ';';
        out += "*." + ext;
    }
    return out;
}

// Matches an extension in any case by bracketing each letter with both its cases, copying other
// characters unchanged: "Mp3" gives "*.[mM][pP]3".
std::string case_blind_pattern(const std::string& extension) {
    std::string out = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool run_host_command(const std::string& cmd, const Json& args, std::shared_ptr<app::Responder> responder,
                      WindowControl* window, DialogHost* dialogs) {
    // Routes by prefix alone; a name with one of these prefixes that its handler does not know
    // still yields false. Only the dialog branch takes the shared responder, since its reply comes
    // after the dialog closes.
    if (cmd.rfind("window:", 0) == 0) return run_window_command(cmd, args, *responder, window);
    if (cmd.rfind("dialog:", 0) == 0) return run_dialog_command(cmd, args, std::move(responder), dialogs);
    if (cmd.rfind("opener:", 0) == 0) return run_opener_command(cmd, args, *responder);
    return false;
}

} // namespace pb::host
