#pragma once
// The command bridge between the pages and the native side, the same for
// both toolkits: a page's message is read, checked (only a page of the app
// origin may call anything) and sent to the host's own window, dialog and
// opener commands or to the core dispatcher; events from any thread are
// batched and handed, on the main thread, to every web view that carries the
// bridge. How a message arrives, how a reply goes back to the calling page
// and how event scripts are run is the toolkit's part (gtk/page_bridge.cpp;
// on Windows win/page_view.cpp and the delivery in win/main.cpp); the rules
// they share are below: replies are sent on the main thread
// (answer_on_main_thread), and only a page of the app origin gets events
// (gets_events).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/invocation.hpp"
#include "core/events.hpp"
#include "host/host_commands.hpp"

namespace pb::host {

class Bridge : public events::EventSink {
public:
    // Makes the responder that answers the calling page for one invocation.
    using ResponderFor = std::function<std::shared_ptr<app::Responder>(const app::Invocation&)>;
    // Runs on the main thread with the batched event scripts, each ending ";\n".
    using Deliver = std::function<void(const std::string& scripts)>;

    // The toolkit's window and dialogs, and where event scripts go. Main
    // thread, before the first message.
    void attach(WindowControl* window, DialogHost* dialogs, Deliver deliver);

    // One message of a page, on the main thread. `from_app_page`: the calling
    // page is a page of the app origin.
    void handle(std::string_view text, bool from_app_page, const ResponderFor& responder_for);

    // Any thread.
    void emit(std::string_view event, const Json& payload) override;
    void emit_text(std::string_view event, std::string_view payload_json) override;

private:
    void deliver_pending();

    WindowControl* window_ = nullptr;
    DialogHost* dialogs_ = nullptr;
    Deliver deliver_;
    std::mutex pending_m_;
    std::string pending_; // event scripts not yet delivered, each ending ";\n"
};

Bridge& bridge();

// The responder of one invocation: its answer, from whatever thread gives
// it, is handed to `send` on the main thread (host/main_thread.hpp), which
// sends it to the calling page.
using SendReply = std::function<void(bool ok, const std::string& payload)>;
std::shared_ptr<app::Responder> answer_on_main_thread(const app::Invocation& inv, SendReply send);

// Whether the page at `address` is given the event scripts: only a page of
// the app origin, never one a view was led to elsewhere.
bool gets_events(std::string_view address);

} // namespace pb::host
