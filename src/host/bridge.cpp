#include "host/bridge.hpp"

#include "host/app_origin.hpp"
#include "host/main_thread.hpp"
#include "host/protocol.hpp"

namespace pb::host {

Bridge& bridge() {
    static Bridge b;
    return b;
}

std::shared_ptr<app::Responder> answer_on_main_thread(const app::Invocation& inv, SendReply send) {
    auto shared = std::make_shared<SendReply>(std::move(send));
    return std::make_shared<app::Responder>(inv.cmd, [shared](bool ok, std::string payload) {
        on_main_thread([shared, ok, payload = std::move(payload)] { (*shared)(ok, payload); });
    });
}

bool gets_events(std::string_view address) { return is_app_uri(address); }

void Bridge::attach(WindowControl* window, DialogHost* dialogs, Deliver deliver) {
    window_ = window;
    dialogs_ = dialogs;
    deliver_ = std::move(deliver);
}

void Bridge::handle(std::string_view text, bool from_app_page, const ResponderFor& responder_for) {
    auto inv = read_message(text);
    if (!inv) {
        app::Invocation bad = app::parse_invocation(text);
        bad.cmd = "invoke";
        responder_for(bad)->reply_error(inv.error().to_string());
        return;
    }
    auto responder = responder_for(*inv);
    Route route = route_of(inv->cmd);
    if (!from_app_page || route == Route::Refused) return responder->reply_error(acl_refusal(inv->cmd));
    if (route == Route::Host) {
        if (!run_host_command(inv->cmd, inv->args, responder, window_, dialogs_))
            responder->reply_error(acl_refusal(inv->cmd));
        return;
    }
    if (!app::dispatch_command(inv->cmd, std::move(inv->args), responder))
        responder->reply_error(not_found(inv->cmd));
}

// Events that arrive while the main loop is busy are queued and delivered
// together: one script evaluation per main-loop turn, each event still its own
// listener call, so a game writing thousands of lines a second cannot flood
// the loop with evaluations and freeze the window.
void Bridge::emit(std::string_view event, const Json& payload) { emit_text(event, json::compact(payload)); }

void Bridge::emit_text(std::string_view event, std::string_view payload_json) {
    bool first;
    {
        std::lock_guard g(pending_m_);
        first = pending_.empty();
        append_event_script(pending_, event, payload_json);
        pending_ += ";\n";
    }
    if (first) on_main_thread([this] { deliver_pending(); });
}

void Bridge::deliver_pending() {
    std::string scripts;
    {
        std::lock_guard g(pending_m_);
        scripts.swap(pending_);
    }
    if (!scripts.empty() && deliver_) deliver_(scripts);
}

} // namespace pb::host
