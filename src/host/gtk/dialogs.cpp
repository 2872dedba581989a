/*
 * Shows GTK file choosers and message dialogs for DialogHost, modal to parent_. Each show function
 * builds the dialog, stores the responder in a heap record passed to the "response" handler, and
 * returns at once. The handler replies, frees the record and disposes of the dialog, so both the
 * record and the dialog live until the player answers.
 */
#include "host/gtk/dialogs.hpp"

#include <filesystem>

namespace pb::host {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        auto extensions = dialog_extensions(f);
        // A filter left with no extensions adds no entry to the chooser.
        if (extensions.empty()) continue;
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        for (const auto& e : extensions) gtk_file_filter_add_pattern(ff, case_blind_pattern(e).c_str());
        gtk_file_chooser_add_filter(chooser, ff);
    }
}

void set_default_path(GtkFileChooser* chooser, const std::string& p, bool saving) {
    std::filesystem::path path(p);
    std::error_code ec;
    // An existing folder opens the chooser there. Otherwise the parent folder is used when it
    // exists, and in save mode the file name is suggested too: "/home/p/shots/a.png" opens shots
    // with "a.png" typed in.
    if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (saving && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

Json chosen(GtkFileChooser* chooser, bool multiple) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Json out = Json::array();
    for (GSList* l = files; l; l = l->next) out.push_back(std::string(static_cast<char*>(l->data)));
    g_slist_free_full(files, g_free);
    // No selection gives null. A single choice is a string, and a multiple one is an array of
    // paths.
    if (out.empty()) return nullptr;
    return multiple ? out : out.front();
}

struct FileDialog {
    std::shared_ptr<app::Responder> responder;
    bool multiple;
};

void on_file_response(GtkNativeDialog* native, int response, gpointer data) {
    auto* d = static_cast<FileDialog*>(data);
    Json reply = nullptr;
    // Cancel, closing the dialog or any other response replies null.
    if (response == GTK_RESPONSE_ACCEPT) reply = chosen(GTK_FILE_CHOOSER(native), d->multiple);
    d->responder->reply(reply);
    // The record is freed, and the native dialog's creation reference dropped, only here after the
    // reply.
    delete d;
    g_object_unref(native);
}

void show_file_dialog(const FileDialogOptions& o, std::shared_ptr<app::Responder> r, GtkWindow* parent) {
    const bool saving = o.saving;
    // Saving wins over folder selection. Multiple selection is offered only when not saving, and
    // the same flag later decides the shape of the reply.
    GtkFileChooserAction action = saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = o.title ? o.title->c_str() : (saving ? "Save" : "Open");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title, parent, action, saving ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, !saving && o.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Folder choosers get no file filters.
    if (!o.directory) add_filters(chooser, o.filters);
    if (o.default_path) set_default_path(chooser, *o.default_path, saving);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* data = new FileDialog{std::move(r), !saving && o.multiple};
    g_signal_connect(native, "response", G_CALLBACK(on_file_response), data);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

GtkMessageType message_type(const std::optional<std::string>& kind) {
    // An absent or unknown kind shows as information.
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

struct MessageDialog {
    std::shared_ptr<app::Responder> responder;
    bool confirm;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    auto* d = static_cast<MessageDialog*>(data);
    // A confirm answers true only for the OK button; Cancel or closing the dialog answers false.
    if (d->confirm) d->responder->reply(response == GTK_RESPONSE_OK);
    else d->responder->reply(nullptr);
    delete d;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(const MessageOptions& m, std::shared_ptr<app::Responder> r, GtkWindow* parent) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(m.kind), m.confirm ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", m.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), m.title ? m.title->c_str() : "Pebblehorn");
    if (m.confirm) {
        // Confirm dialogs have no stock buttons, so Cancel and OK are added with the caller's
        // labels or these defaults.
        gtk_dialog_add_button(GTK_DIALOG(dialog), m.cancel_label ? m.cancel_label->c_str() : "Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), m.ok_label ? m.ok_label->c_str() : "OK", GTK_RESPONSE_OK);
    }
    auto* data = new MessageDialog{std::move(r), m.confirm};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), data);
    gtk_widget_show(dialog);
}

} // namespace

void GtkDialogHost::show_file_dialog(const FileDialogOptions& options, std::shared_ptr<app::Responder> responder) {
    pb::host::show_file_dialog(options, std::move(responder), parent_);
}

void GtkDialogHost::show_message(const MessageOptions& options, std::shared_ptr<app::Responder> responder) {
    pb::host::show_message(options, std::move(responder), parent_);
}

} // namespace pb::host
