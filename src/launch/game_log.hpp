#pragma once
// What follows a started game: its two output pumps (pb:game-log, one event
// per line) and its exit waiter (pb:game-exit, exactly once).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "launch/running.hpp"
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
// per line. Never throws.
void pump_game_log(platform::UniqueFd pipe, std::string instance_id, std::string access_token, std::string stream);

// Counts a game as followed from its start until its exit waiter is done.
class FollowTicket {
public:
    FollowTicket();
    ~FollowTicket();
    FollowTicket(const FollowTicket&) = delete;
    FollowTicket& operator=(const FollowTicket&) = delete;
};

// Counts the output pumps of one game still reading. The exit waiter lets them
// reach the end of their pipes first, so the exit event follows the game's last
// lines; the wait is bounded because a program the game started may keep its
// pipes open after the game itself ended.
class LogDrain {
public:
    explicit LogDrain(int pumps, std::chrono::milliseconds limit = std::chrono::seconds(5));
    void pump_done();
    // False when a pump was still reading after the limit.
    bool wait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
    std::chrono::milliseconds limit_;
};

// Waits for the game to end, then, on every path: removes its running entry,
// adds the run's whole seconds to playTimeSecs (lastPlayed was saved at
// launch), lets the pumps in `drain` finish, sends pb:game-exit {instance,
// code, seconds} and brings the main window back. `settled` is waited on
// (without a limit, after the exit) so these effects follow the launch
// command's own; the launch always sets it.
// Never throws.
void wait_for_exit(GameHandle child, std::string instance_id, std::chrono::steady_clock::time_point started,
                   std::shared_future<void> settled, std::shared_ptr<FollowTicket> ticket = nullptr,
                   std::shared_ptr<LogDrain> drain = nullptr);

// Blocks until every exit waiter started so far has done all its effects
// (the command runner follows its games to their end).
void wait_for_followed_games();

// The exit code reported for a status: the code, or 128 + the signal that
// ended the process.
int exit_code_of(const platform::ExitStatus& status);

} // namespace pb::launch
