/*
 * Opens folders, revealed files and web links on the desktop through GIO. launch_uri hands a URI
 * to the default application, show_items asks the session's file manager over D-Bus, and file_uri
 * turns paths into file URIs for both. When the file manager does not answer, reveal_file falls
 * back to open_folder on the file's parent.
 */
#include "host/gio_opener.hpp"

#include <gio/gio.h>

namespace pb::host {
namespace {

Status launch_uri(const char* uri, std::string_view what) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
    // Without a GError, the message names the usual cause. The caller's `what` is added as
    // context.
    Error e(err ? err->message : "no application to open it");
    g_clear_error(&err);
    return e.context(std::string(what));
}

std::string file_uri(const std::filesystem::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    // A path GLib cannot convert gives an empty string.
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

bool show_items(const std::string& uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const char* uris[] = {uri.c_str(), nullptr};
    GError* err = nullptr;
    // The call blocks for up to 3000 ms. Its arguments are the one-item URI array and an empty
    // startup id.
    GVariant* ret = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    g_object_unref(bus);
    if (ret) g_variant_unref(ret);
    g_clear_error(&err);
    return ret != nullptr;
}

} // namespace

std::optional<std::string> parse_web_url(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt; // blanks and control characters
    std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    std::optional<std::string> out;
    // An empty host yields nullopt. An accepted URL is returned as g_uri_to_string writes it, not
    // as the caller typed it.
    if ((scheme == "http" || scheme == "https") && host && *host) {
        gchar* s = g_uri_to_string(uri);
        out = s;
        g_free(s);
    }
    g_uri_unref(uri);
    return out;
}

Status GioOpener::open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // A failed status check sets ec and returns false, so it counts as not a folder.
    if (!std::filesystem::is_directory(folder, ec)) return Error("not a folder: " + folder.string());
    return launch_uri(file_uri(folder).c_str(), "opening " + folder.string());
}

Status GioOpener::reveal_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Error("not found: " + file.string());
    if (show_items(file_uri(file))) return {};
    return open_folder(file.parent_path());
}

Status GioOpener::open_url(const std::string& url) {
    auto web = parse_web_url(url);
    if (!web) return Error("Only http and https links can be opened");
    return launch_uri(web->c_str(), "opening " + *web);
}

} // namespace pb::host
