#pragma once
// The window program's start-up that both systems share: the setup step, the
// developer-tools switch, how a failure to start reaches the player, and the
// end of the process. The toolkit supplies only its message box.
//
// A GUI program's standard error is shown nowhere, so every failure to start
// is written there (one line, for logs and tests) and shown to the player in
// the toolkit's message box, except in the test mode (--automation), where a
// box would hold the test.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup.hpp"
#include "core/error.hpp"
#include "core/events.hpp"

namespace pb::host {

// What the player is told when the program cannot start (or already runs).
struct StartNotice {
    std::string line;    // the line on standard error
    std::string heading; // the box's first line
    std::string detail;  // the box's text under it
    bool error = true;   // false: an information, not an error
};

// "error while running Pebblehorn: {why}"; the box says "Pebblehorn cannot start."
StartNotice start_failure(std::string_view why);
// "error while running Pebblehorn: {why}" for a page that cannot be brought
// back once the launcher runs; the box says "Pebblehorn's window stopped
// working.", then why, that the launcher closes, and, when games of
// `running_games` (their names) still run, that they keep running and that
// the time they are played from now on is not counted.
StartNotice page_lost(std::string_view why, const std::vector<std::string>& running_games);
// Why the page is not brought back: it ended again within a minute of the
// last time it was (host/page_reloads.hpp); `how` is "it crashed" or the
// like, or empty when unknown.
std::string page_ended_again(std::string_view how);
// The names of the games that run now: each instance's name, else its id.
std::vector<std::string> running_game_names();
// "Failed to setup app: {error}".
StartNotice setup_failure(const Error& error);
// The data-root lock's own text; the box says "Pebblehorn is already running."
StartNotice already_running(const Error& error);
// What a failure to take the data-root lock tells the player: "already
// running" only when another process holds it; any other failure (a folder
// that cannot be made or locked, a refused name) cannot start, with its
// reason. Nothing when the lock is held.
std::optional<StartNotice> data_folder_notice(const app::RootLock& lock);

// The toolkit's message box (main thread, blocking until it is closed).
using ShowNotice = std::function<void(const StartNotice&)>;

// Writes the notice's line to standard error and, unless `automation` or
// `show` is empty, shows it with `show`.
void tell(const StartNotice& notice, bool automation, const ShowNotice& show);

// tell(), then the process ends with 1.
[[noreturn]] void fail_start(const StartNotice& notice, bool automation, const ShowNotice& show);

// Ends the process with `code`. Nothing runs at exit: every stored file is
// written when it changes, and task threads may still be running.
[[noreturn]] void end_process(int code);

// A file or folder beside the executable ("" when the executable's path is
// unknown).
std::filesystem::path beside_executable(std::string_view name);

// The setup step with the window's event sink, the resources beside the
// executable and the asset scope; its failure as a notice.
std::optional<StartNotice> run_setup_step(events::EventSink& events);

// Whether the web view's developer tools are on: only in a debug build, and
// only when PEBBLEHORN_DEVTOOLS is "1".
bool developer_tools_wanted();

} // namespace pb::host
