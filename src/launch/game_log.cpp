/*
 * Turns the bytes of a game's output pipe into pb:game-log events. pump_game_log reads chunks and
 * feeds a LogLineSplitter, which assembles lines, masks the token, cuts long lines and hands each
 * one to a sink. The sink formats the line with GameLogEventText and emits it. on_output fires
 * once, when the first bytes arrive.
 */
#include "launch/game_log.hpp"

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <mutex>

#include "core/events.hpp"
#include "core/main_window.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "instances/instance.hpp"
#include "paths/paths.hpp"

namespace pb::launch {
namespace {

// A token of 8 bytes or fewer is never masked; an empty token is one such case.
bool maskable(std::string_view token) { return token.size() > 8; }

void mask(std::string& line, std::string_view token) {
    size_t pos = 0;
    while ((pos = line.find(token, pos)) != std::string::npos) {
        // Moving past the inserted mask keeps the mask text from being scanned again.
        line.replace(pos, token.size(), kTokenMask);
        pos += kTokenMask.size();
    }
}

// Cuts at most `max` bytes, never inside a UTF-8 sequence.
void cut(std::string& line, size_t max) {
    if (line.size() <= max) return;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    line.resize(end);
}

} // namespace

LogLineSplitter::LogLineSplitter(std::string token, Sink sink)
    : token_(maskable(token) ? std::move(token) : std::string()), sink_(std::move(sink)),
      keep_(kMaxLogLine + (token_.empty() ? 0 : token_.size() - 1)) {}

void LogLineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t lf = bytes.find('\n');
        std::string_view part = bytes.substr(0, lf);
        if (!overlong_) {
            // cur_ never grows past keep_, so room never underflows.
            size_t room = keep_ - cur_.size();
            cur_.append(part.substr(0, room));
            // Once a line is overlong, its bytes up to the next LF are dropped.
            if (part.size() > room) overlong_ = true;
        }
        if (lf == std::string_view::npos) return;
        flush_line();
        bytes.remove_prefix(lf + 1);
    }
}

void LogLineSplitter::finish() {
    // An empty unterminated tail emits nothing, while an overlong one is still flushed.
    if (!cur_.empty() || overlong_) flush_line();
}

void LogLineSplitter::flush_line() {
    // A CR is removed only when the line was kept whole.
    if (!overlong_ && !cur_.empty() && cur_.back() == '\r') cur_.pop_back();
    overlong_ = false;
    if (!utf8_valid(cur_)) cur_ = lossy_utf8(cur_);
    if (!token_.empty()) mask(cur_, token_);
    cut(cur_, kMaxLogLine);
    sink_(cur_);
    cur_.clear(); // keeps its capacity for the next line
}

GameLogEventText::GameLogEventText(std::string_view instance_id, std::string_view stream) {
    head_ = "{\"instance\":";
    json::append_quoted(head_, instance_id);
    head_ += ",\"line\":";
    tail_ = ",\"stream\":";
    json::append_quoted(tail_, stream);
    tail_ += '}';
}

std::string_view GameLogEventText::of(std::string_view line) {
    // assign reuses text_'s capacity, so each event only copies bytes.
    text_.assign(head_);
    json::append_quoted(text_, line);
    text_ += tail_;
    return text_;
}

void pump_game_log(platform::UniqueFd pipe, std::string instance_id, std::string access_token, std::string stream,
                   const std::function<void()>& on_output) {
    // A pipe of 1 MiB (the most an ordinary user may ask for) lets a game
    // printing a burst run on while the pump catches up; the default 64 KiB
    // would hold it up. Without it the pump works the same, only slower.
    platform::widen_pipe(pipe, 1 << 20);
    try {
        GameLogEventText event(instance_id, stream);
        LogLineSplitter lines(std::move(access_token),
                              [&](std::string_view line) { events::emit_text("pb:game-log", event.of(line)); });
        std::string buf(64 * 1024, '\0');
        bool told = false;
        for (;;) {
            auto n = fs::read_some(pipe, buf.data(), buf.size());
            // A read error ends the pump just as end of file does.
            if (!n || *n == 0) break;
            if (on_output && !told) {
                told = true;
                on_output();
            }
            lines.feed(std::string_view(buf.data(), *n));
        }
        // The last line is flushed even when it has no final LF.
        lines.finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[pebblehorn] game log of %s (%s) stopped: %s\n", instance_id.c_str(), stream.c_str(),
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "[pebblehorn] game log of %s (%s) stopped\n", instance_id.c_str(), stream.c_str());
    }
}

} // namespace pb::launch
