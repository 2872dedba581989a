#pragma once
// The command dispatcher: runs a registered command's body, synchronous ones
// on the calling thread and asynchronous ones on the task pool. Every
// invocation is answered exactly once; an unknown name is left to the host,
// which answers "Command {} not found".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::app {

// Answers a caller once. Dropping it unanswered answers an error, so no caller
// waits for ever.
class Responder {
public:
    // ok: payload is compact JSON text; !ok: payload is the error text.
    using Sink = std::function<void(bool ok, std::string payload)>;
    Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void reply(const Json& value);
    // `text` is compact JSON already.
    void reply_text(std::string text);
    void reply_error(const std::string& text);
    bool answered() const { return answered_; }

private:
    std::string command_;
    Sink sink_;
    bool answered_ = false;
};

// The command table, derived from every area's registrations (62 commands:
// 34 synchronous, 28 asynchronous).
const std::vector<cmd::Command>& command_table();
const cmd::Command* find_command(std::string_view name);

// Puts a stand-in in place of a registered command's body (tests). A name
// that is not registered ends the process: it is a programming error.
void set_body(std::string_view name, cmd::Body body);

// Dispatches one invocation. Returns false for an unknown name (the responder
// is dropped and the host answers "Command {} not found").
bool dispatch_command(std::string name, Json args, std::shared_ptr<Responder> responder);

} // namespace pb::app
