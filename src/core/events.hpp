#pragma once
// Events to the front end. The host (window or command runner) stores one sink
// during the setup step; before that every event is dropped, not queued. The
// areas send through it without knowing the host above them.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace pb::events {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread. Must not throw; delivery failures are ignored.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // The same event with its payload already written as compact JSON (see
    // json::append_quoted), for senders of many small events such as game
    // log lines. The default reads the text back and calls emit.
    virtual void emit_text(std::string_view event, std::string_view payload_json);
};

// The once-set application handle: the first non-null value wins.
void set_app_handle(EventSink* sink);
EventSink* app_handle();

// Sends an event through the stored handle; nothing while it is empty.
void emit(std::string_view event, const Json& payload);

// The same with a payload written as compact JSON.
void emit_text(std::string_view event, std::string_view payload_json);

// pb:instances-changed {id}
void emit_instances_changed(std::string_view id);

} // namespace pb::events
