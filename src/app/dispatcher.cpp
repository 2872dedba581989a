/*
 * Holds the process-wide command table, built on first use from registered_commands and indexed by
 * name length. dispatch_command finds a command and runs a synchronous one on the calling thread
 * and any other through rt::spawn. The spawned task keeps the shared Responder alive until it
 * ends. run_body turns a body's result, or any exception it throws, into one reply. Responder
 * ignores every reply after the first, and its destructor sends an error when none came. set_body
 * replaces a body under the table's mutex.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "app/register.hpp"
#include "core/runtime.hpp"

namespace pb::app {

// Destructors must not throw, so a throwing sink is silenced here. A responder without a sink
// sends nothing.
Responder::~Responder() {
    if (!answered_ && sink_) {
        try {
            sink_(false, fmt::format("{} ended without an answer", command_));
        } catch (...) {
        }
    }
}

// If serialising throws, its message is sent as an error instead. answered_ is already set, so no
// second reply follows.
void Responder::reply(const Json& value) {
    if (answered_) return;
    answered_ = true;
    std::string text;
    try {
        text = json::compact(value);
    } catch (const std::exception& e) {
        sink_(false, e.what());
        return;
    }
    sink_(true, std::move(text));
}

void Responder::reply_text(std::string text) {
    if (answered_) return;
    answered_ = true;
    sink_(true, std::move(text));
}

void Responder::reply_error(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    sink_(false, text);
}

namespace {

// The registered commands, and their names grouped by length: one branch on
// the length, then a few comparisons.
struct Table {
    std::vector<cmd::Command> commands;
    // Indexed by name length, so only names of 1 to 31 characters fit. The pointers point into
    // commands, which is never resized after the build.
    std::vector<cmd::Command*> by_len[32];
    // Lookups read the index without taking this mutex.
    std::mutex m; // guards body replacement only
};

// A malformed table cannot be recovered from, so the process prints the reason and aborts.
[[noreturn]] void refuse_table(const char* what, std::string_view name) {
    std::fprintf(stderr, "[pebblehorn] %s %s\n", what, std::string(name).c_str());
    std::abort();
}

// Allocated once and never deleted, so command pointers stay valid to the process's end. An empty,
// over-long or repeated name aborts the build.
Table& table() {
    static Table* t = [] {
        auto* t = new Table;
        t->commands = registered_commands();
        for (auto& c : t->commands) {
            if (c.name.empty() || c.name.size() >= 32) refuse_table("command name out of range:", c.name);
            auto& group = t->by_len[c.name.size()];
            for (const auto* other : group)
                if (other->name == c.name) refuse_table("command registered twice:", c.name);
            group.push_back(&c);
        }
        return t;
    }();
    return *t;
}

// A name of 32 or more characters cannot be in the table and is rejected before indexing. An empty
// name hits the always-empty group 0.
cmd::Command* lookup(std::string_view name) {
    if (name.size() >= 32) return nullptr;
    for (auto* c : table().by_len[name.size()])
        if (c->name == name) return c;
    return nullptr;
}

// text_body takes precedence when set. Exceptions are logged to stderr and also answered, so the
// caller always gets a reply.
void run_body(const cmd::Command& c, const cmd::Args& args, Responder& responder) {
    try {
        if (c.text_body) {
            auto r = c.text_body(args);
            if (r)
                responder.reply_text(std::move(*r));
            else
                responder.reply_error(r.error().to_string());
            return;
        }
        auto r = c.body(args);
        if (r)
            responder.reply(*r);
        else
            responder.reply_error(r.error().to_string());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "[pebblehorn] %s failed unexpectedly: %s\n", c.name.c_str(), ex.what());
        responder.reply_error(fmt::format("{} failed unexpectedly: {}", c.name, ex.what()));
    } catch (...) {
        std::fprintf(stderr, "[pebblehorn] %s failed unexpectedly\n", c.name.c_str());
        responder.reply_error(fmt::format("{} failed unexpectedly", c.name));
    }
}

} // namespace

const std::vector<cmd::Command>& command_table() { return table().commands; }

const cmd::Command* find_command(std::string_view name) { return lookup(name); }

// text_body is cleared because run_body would otherwise keep preferring it over the new body.
void set_body(std::string_view name, cmd::Body body) {
    auto* c = lookup(name);
    if (!c) refuse_table("no command named", name);
    std::lock_guard g(table().m);
    c->body = std::move(body);
    c->text_body = nullptr;
}

// An unknown name returns false without answering. The async lambda owns the shared_ptr, so the
// responder lives until the task ends.
bool dispatch_command(std::string name, Json args, std::shared_ptr<Responder> responder) {
    cmd::Command* c = lookup(name);
    if (!c) return false;
    if (c->kind == cmd::Kind::Sync) {
        cmd::Args a(std::move(name), std::move(args));
        run_body(*c, a, *responder);
        return true;
    }
    rt::spawn([c, name = std::move(name), args = std::move(args), responder = std::move(responder)]() mutable {
        cmd::Args a(std::move(name), std::move(args));
        run_body(*c, a, *responder);
    });
    return true;
}

} // namespace pb::app
