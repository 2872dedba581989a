#pragma once
// The command dispatcher: 62 named commands, 34 synchronous (run on the calling
// thread) and 28 asynchronous (run on the task pool). Every invocation is
// answered exactly once; an unknown name is left to the host, which answers
// "Command {} not found".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::app {

enum class Kind { Sync, Async };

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

// Reads one command's arguments in the order the body asks for them.
// Failures carry the exact invalid-arguments text.
class Args {
public:
    Args(std::string command, Json args) : command_(std::move(command)), args_(std::move(args)) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<uint32_t>> opt_u32(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> opt_texts(std::string_view key) const;
    // A record read by its own reader; the reader's error becomes the reason.
    template <class T, class F>
    Result<T> record(std::string_view key, F reader) const {
        PB_ASSIGN(const Json* v, required(key));
        auto r = reader(*v);
        if (!r) return invalid(key, r.error().to_string());
        return std::move(*r);
    }
    // The raw value of a required key (for records read elsewhere).
    Result<const Json*> required(std::string_view key) const;

    const std::string& command() const { return command_; }
    Error invalid(std::string_view key, const std::string& reason) const;

private:
    const Json* find(std::string_view key) const;
    std::string command_;
    Json args_;
};

using Body = std::function<Result<Json>(const Args&)>;
// A body that writes its reply as compact JSON text itself (large listings).
using TextBody = std::function<Result<std::string>(const Args&)>;

struct CommandSpec {
    std::string_view name;
    Kind kind;
};

// The 62 commands with their kinds.
const std::vector<CommandSpec>& command_specs();
const CommandSpec* find_command(std::string_view name);

// Installs the body of a command. Commands without a body answer
// "{name} is not available yet".
void set_body(std::string_view name, Body body);
void set_text_body(std::string_view name, TextBody body);

// Dispatches one invocation. Returns false for an unknown name (the responder
// is dropped and the host answers "Command {} not found").
bool dispatch_command(std::string name, Json args, std::shared_ptr<Responder> responder);

// Registers every area's command bodies (once, at start-up).
void register_all_commands();

} // namespace pb::app
