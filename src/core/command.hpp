#pragma once
// What a command is, as the area that owns it registers it: a name, a kind
// (synchronous on the calling thread or asynchronous on the task pool) and a
// body that reads its arguments and calls one function. Each area registers
// its commands in its own commands.cpp; the application derives the command
// table from those registrations (app/command_table.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::cmd {

enum class Kind { Sync, Async };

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

// One registered command: exactly one of `body` and `text_body` is set.
struct Command {
    std::string name;
    Kind kind;
    Body body;
    TextBody text_body;
};

// Collects an area's registrations.
class Registry {
public:
    void add(std::string_view name, Kind kind, Body body) {
        commands_.push_back({std::string(name), kind, std::move(body), nullptr});
    }
    void add_text(std::string_view name, Kind kind, TextBody body) {
        commands_.push_back({std::string(name), kind, nullptr, std::move(body)});
    }
    std::vector<Command>& commands() { return commands_; }

private:
    std::vector<Command> commands_;
};

} // namespace pb::cmd
