#pragma once
// One running game: its process, its two output pumps (pb:game-log, one event
// per line) and its exit waiter (pb:game-exit, exactly once), each on a thread
// this object owns and joins. Every stop of a game goes through stop(), which
// ends the game's whole process group, so a program the game started cannot
// outlive it holding the output pipes (and with them the exit event) open.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/worker.hpp"
#include "platform/process.hpp"

namespace pb::launch {

// Counts the output pumps of one game still reading. The exit waiter lets them
// reach the end of their pipes first, so the exit event follows the game's last
// lines; the wait is bounded because a program the game started may keep its
// pipes open after the game itself ended.
class LogDrain {
public:
    explicit LogDrain(int pumps, std::chrono::milliseconds limit);
    void pump_done();
    // False when a pump was still reading after the limit.
    bool wait();

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
    std::chrono::milliseconds limit_;
};

// What following a game needs.
struct Following {
    std::string instance_id;
    std::string access_token; // hidden in the log lines
    std::chrono::steady_clock::time_point started;
    // The exit effects wait for it (without a limit, after the exit), so they
    // follow the launch command's own.
    std::shared_future<void> settled;
    // How long the exit event waits for the output once the game has ended.
    std::chrono::milliseconds drain_limit = std::chrono::seconds(5);
    // Called once, when the game first writes output or has ended, whichever
    // comes first: Java has then read what it reads at its start.
    std::function<void()> running;
};

class GameProcess : public std::enable_shared_from_this<GameProcess> {
public:
    explicit GameProcess(platform::Child child);
    // Stops a game that still runs, then joins the threads.
    ~GameProcess();
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    int pid() const { return child_.pid(); }
    bool exited() const { return child_.exited(); }
    // Writes `data` to the game's standard input and closes it.
    Status feed_stdin(std::string_view data, std::chrono::milliseconds limit);

    // Starts the pumps and the exit waiter (once) and lists the game among the
    // followed games, which keep it until its threads are done. When the game
    // has ended, the waiter, on every path: removes its running entry, adds the
    // run's whole seconds to playTimeSecs, lets the pumps finish (within the
    // drain limit), sends pb:game-exit {instance, code, seconds} and brings the
    // main window back.
    void follow(Following f);

    // Ends the game and every process of its group. A game that has ended is
    // left alone.
    Status stop();

    // The exit waiter has done all its effects.
    bool exit_handled() const { return exit_handled_.load(); }
    // Every thread of the game has returned.
    bool finished() const { return waiter_.finished() && out_pump_.finished() && err_pump_.finished(); }

private:
    void handle_exit();
    void mark_running();

    platform::Child child_;
    Following f_;
    std::unique_ptr<LogDrain> drain_;
    std::atomic<bool> exit_handled_{false};
    std::once_flag running_once_;
    // Declared last: joined before what they use goes away.
    rt::Worker out_pump_, err_pump_, waiter_;
};

using GameHandle = std::shared_ptr<GameProcess>;

// Blocks until every followed game's exit waiter has done all its effects
// (the command runner follows its games to their end).
void wait_for_followed_games();

// The exit code reported for a status: the code, or 128 + the signal that
// ended the process.
int exit_code_of(const platform::ExitStatus& status);

} // namespace pb::launch
