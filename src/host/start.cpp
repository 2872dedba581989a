/*
 * Builds the notices for a failed start or a lost page, and runs the shared start-up steps: setup,
 * the developer-tools switch and the end of the process. Notices are plain data. tell writes the
 * line to standard error and then, outside automation, passes the notice to the toolkit's box.
 * fail_start and end_process end the process through std::_Exit, so no static destructors or
 * atexit handlers run.
 */
#include "host/start.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/setup.hpp"
#include "core/fs.hpp"
#include "host/asset_scope.hpp"
#include "instances/instance.hpp"
#include "launch/running.hpp"
#include "platform/self_exe.hpp"
#include "platform/user_dirs.hpp"

namespace pb::host {
StartNotice start_failure(std::string_view why) {
    // Fields in order: line, heading, detail and the error flag.
    return {"error while running Pebblehorn: " + std::string(why), "Pebblehorn cannot start.", std::string(why), true};
}

namespace {

// `"A"`, `"A" and "B"`, `"A", "B" and "C"`.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each name except the first gets a separator: " and " before the last name, ", "
        // otherwise. For A, B, C, index 1 gets ", " and index 2 gets " and ".
        if (i) out += i + 1 == names.size() ? " and " : ", ";
        out += "\"" + names[i] + "\"";
    }
    return out;
}

// What happens to the games that run when the launcher ends: they go on, unseen.
std::string games_left_running(const std::vector<std::string>& games) {
    if (games.empty()) return {};
    // Chooses singular or plural. ["X"] gives: The game "X" keeps running, but the time you play
    // it from now on is not counted.
    const bool one = games.size() == 1;
    return std::string(one ? "The game " : "The games ") + quoted_list(games) + (one ? " keeps" : " keep") +
           " running, but the time you play " + (one ? "it" : "them") + " from now on is not counted.";
}

} // namespace

StartNotice page_lost(std::string_view why, const std::vector<std::string>& running_games) {
    std::string detail(why);
    // Only an ASCII lowercase first letter is raised, so "no connection" reads "No connection." in
    // the box, while the standard-error line keeps why unchanged.
    if (!detail.empty() && detail[0] >= 'a' && detail[0] <= 'z') detail[0] = static_cast<char>(detail[0] - 'a' + 'A');
    detail += ".\n\nPebblehorn will close; start it again to go on.";
    if (!running_games.empty()) detail += "\n\n" + games_left_running(running_games);
    return {"error while running Pebblehorn: " + std::string(why), "Pebblehorn's window stopped working.", detail, true};
}

std::string page_ended_again(std::string_view how) {
    std::string why = "the process that shows Pebblehorn's pages stopped again within a minute of being restarted";
    // A known cause is appended in parentheses, for example "(it crashed)".
    if (!how.empty()) why += " (" + std::string(how) + ")";
    return why;
}

std::vector<std::string> running_game_names() {
    std::vector<std::string> names;
    for (const auto& id : launch::running_ids()) {
        auto record = instances::load(id);
        // Falls back to the id when the record cannot be loaded or its name is empty.
        names.push_back(record && !record->name.empty() ? record->name : id);
    }
    return names;
}

StartNotice setup_failure(const Error& error) {
    const std::string text = error.to_string();
    return {"Failed to setup app: " + text, "Pebblehorn cannot start.", text, true};
}

StartNotice already_running(const Error& error) {
    const std::string text = error.to_string();
    return {text, "Pebblehorn is already running.", text, false};
}

std::optional<StartNotice> data_folder_notice(const app::RootLock& lock) {
    // A true status means the lock was taken, so there is nothing to tell.
    if (lock.status) return std::nullopt;
    if (lock.held_elsewhere) return already_running(lock.status.error());
    return start_failure(lock.status.error().to_string());
}

void tell(const StartNotice& notice, bool automation, const ShowNotice& show) {
    std::fprintf(stderr, "%s\n", notice.line.c_str());
    // Flushed so the line is written before a blocking box or the end of the process.
    std::fflush(stderr);
    if (!automation && show) show(notice);
}

void fail_start(const StartNotice& notice, bool automation, const ShowNotice& show) {
    tell(notice, automation, show);
    end_process(1);
}

void end_process(int code) {
    // Flushes every C stream by hand, because _Exit skips the flushing that a normal exit does.
    std::fflush(nullptr);
    std::_Exit(code);
}

std::filesystem::path beside_executable(std::string_view name) {
    auto exe = platform::self_exe();
    // When self_exe fails the path is empty, and so is the resource folder that setup receives.
    return exe ? exe->parent_path() / fs::path_from_utf8(std::string(name)) : std::filesystem::path();
}

std::optional<StartNotice> run_setup_step(events::EventSink& events) {
    app::SetupHost host;
    host.events = &events;
    host.resource_dir = beside_executable("resources");
    host.allow_asset_dir = [](const std::filesystem::path& dir) { allow_asset_dir(dir); };
    if (auto st = app::setup(host); !st) return setup_failure(st.error());
    return std::nullopt;
}

bool developer_tools_wanted() {
#ifdef NDEBUG
    return false;
#else
    return platform::env_var("PEBBLEHORN_DEVTOOLS") == "1";
#endif
}

} // namespace pb::host
