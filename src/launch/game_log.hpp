#pragma once
// The game's output as pb:game-log events, one per line (the pumps of a
// GameProcess).
#include <functional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace pb::launch {

inline constexpr size_t kMaxLogLine = 64 * 1024;
inline constexpr std::string_view kTokenMask = "<access token hidden>";

// Cuts a byte stream into log lines: a line ends at LF, its LF and then one CR
// are removed, bytes that are not UTF-8 read as U+FFFD, the access token (when
// longer than 8 bytes) is masked, and a line is cut at kMaxLogLine bytes (the
// rest up to its LF is dropped). A last line without LF is given by finish().
// The line handed to the sink is valid until it returns (one buffer serves
// every line).
class LogLineSplitter {
public:
    using Sink = std::function<void(std::string_view line)>;
    LogLineSplitter(std::string token, Sink sink);
    void feed(std::string_view bytes);
    void finish();

private:
    void flush_line();
    std::string token_;
    Sink sink_;
    std::string cur_;
    size_t keep_;           // bytes kept of one line before masking and cutting
    bool overlong_ = false; // the current line went past keep_
};

// The pb:game-log payload {instance, line, stream} of one stream, written as
// compact JSON straight from the line, one reused buffer, no Json value.
class GameLogEventText {
public:
    GameLogEventText(std::string_view instance_id, std::string_view stream);
    // The payload of this line; valid until the next call.
    std::string_view of(std::string_view line);

private:
    std::string head_, tail_, text_;
};

// Reads one output pipe to its end, one pb:game-log {instance, line, stream}
// per line; `on_output`, when given, is called when the first bytes arrive.
// Never throws.
void pump_game_log(platform::UniqueFd pipe, std::string instance_id, std::string access_token, std::string stream,
                   const std::function<void()>& on_output = {});

} // namespace pb::launch
