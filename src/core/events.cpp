/*
 * Keeps one process-wide sink in an atomic pointer and forwards each event to it, reading the
 * pointer on every call: events sent before a host sets it are dropped, and anything a sink throws
 * is swallowed so delivery failures never reach the sender.
 */
#include "core/events.hpp"

#include <atomic>

namespace pb::events {
namespace {
std::atomic<EventSink*> g_handle{nullptr};
}

void set_app_handle(EventSink* sink) {
    EventSink* expected = nullptr;
    // The exchange succeeds only while the pointer is still null, so later calls leave the first
    // sink in place.
    g_handle.compare_exchange_strong(expected, sink);
}

EventSink* app_handle() { return g_handle.load(); }

void emit(std::string_view event, const Json& payload) {
    if (auto* s = g_handle.load()) {
        try {
            s->emit(event, payload);
        } catch (...) {
        }
    }
}

void EventSink::emit_text(std::string_view event, std::string_view payload_json) {
    // Text that fails strict parsing sends nothing.
    auto payload = json::parse_strict(payload_json);
    if (payload) emit(event, *payload);
}

void emit_text(std::string_view event, std::string_view payload_json) {
    if (auto* s = g_handle.load()) {
        try {
            s->emit_text(event, payload_json);
        } catch (...) {
        }
    }
}

void emit_instances_changed(std::string_view id) {
    Json p = Json::object();
    p["id"] = std::string(id);
    emit("pb:instances-changed", p);
}

} // namespace pb::events
