/*
 * Opens folders, revealed files and URLs through GIO without checks of its own, passing each path
 * or URL on as given. launch_uri and file_uri convert and launch, and show_items asks the file
 * manager over D-Bus.
 */
#include "host/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace pb::host {
namespace {

Status launch_uri(const char* uri, std::string_view what) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
    // Without a GError, the message names the usual cause. `what` is added as context.
    Error e(err ? err->message : "no application to open it");
    g_clear_error(&err);
    return e.context(std::string(what));
}

std::string file_uri(const std::filesystem::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool show_items(const std::string& uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const char* uris[] = {uri.c_str(), nullptr};
    GError* err = nullptr;
    // The call waits up to 3000 ms for the reply.
    GVariant* ret = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    g_object_unref(bus);
    if (ret) g_variant_unref(ret);
    g_clear_error(&err);
    return ret != nullptr;
}

} // namespace

Status GioOpener::open_folder(const std::filesystem::path& folder) {
    return launch_uri(file_uri(folder).c_str(), "opening " + folder.string());
}

Status GioOpener::reveal_file(const std::filesystem::path& file) {
    // When the file manager cannot be reached or the call fails, the parent folder opens instead.
    if (show_items(file_uri(file))) return {};
    return open_folder(file.parent_path());
}

Status GioOpener::open_url(const std::string& url) {
    return launch_uri(url.c_str(), "opening " + url);
}

} // namespace pb::host
