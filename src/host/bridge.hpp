#pragma once
// The command bridge of the main web view: one injected script defines
// window.__PEBBLEHORN__ (invoke, listen, assetUrl); invocations arrive as script
// messages with a reply, are checked (only the main window's app-origin page may
// call anything) and go to the host's own window/dialog/opener commands or to the
// core dispatcher. Replies and events from any thread are handed to the main
// thread and delivered to the main page only.
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/events.hpp"

namespace pb::host {

class Bridge : public events::EventSink {
public:
    // Installs the script and the message handler on the view's content manager.
    void attach(GtkWindow* window, WebKitWebView* view);
    // Any thread.
    void emit(std::string_view event, const Json& payload) override;
    void emit_text(std::string_view event, std::string_view payload_json) override;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    bool from_app_page() const;
    void deliver_pending();

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::mutex pending_m_;
    std::string pending_; // event scripts not yet delivered, each ending ";\n"
};

Bridge& bridge();

} // namespace pb::host
