#include "host/gtk/window_watch.hpp"

#include <string_view>

namespace pb::host {
namespace {

constexpr std::string_view kPageStarting = "page-starting";

} // namespace

std::string page_starting_note(const std::vector<std::string>& running_games) {
    std::string note(kPageStarting);
    for (std::string name : running_games) {
        for (char& c : name)
            if (c == '\n' || c == '\r') c = ' ';
        note += "\n" + name;
    }
    return note;
}

StartNotice window_crashed(const platform::WatchedCrash& crash) {
    std::string_view note = crash.note;
    if (note.substr(0, note.find('\n')) != kPageStarting)
        return page_lost("the window's process ended unexpectedly (" + crash.signal_text + ")", {});
    std::vector<std::string> games;
    for (size_t at = note.find('\n'); at != std::string_view::npos;) {
        const size_t end = note.find('\n', at + 1);
        games.emplace_back(note.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
        at = end;
    }
    return page_lost("the process that shows Pebblehorn's pages could not be started", games);
}

void tell_if_window_crashed(const ShowNotice& show) {
    if (auto crash = platform::watched_crash()) fail_start(window_crashed(*crash), false, show);
}

void note_page_starting() { platform::leave_note(page_starting_note(running_game_names())); }

void note_page_running() { platform::leave_note(""); }

} // namespace pb::host
