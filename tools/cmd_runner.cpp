// pebblehorn-cmd: the windowless host. Runs the setup step, then reads one
// invocation per line on stdin, {"id":N,"cmd":"name","args":{...}}, and writes
// one line per reply ({"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"}) and one line
// per event ({"event":"pb:progress","payload":{...}}). Asynchronous commands are
// answered when they end; the runner exits when stdin closes, every started
// command has answered, every game it started has ended (after its
// pb:game-exit line) and what earlier deletes left has been removed. What the launcher would do with its main window is
// printed as {"window":{"action":"hide"|"minimize"|"show_and_restore"}}.
//
// Test-only options (app/test_options.hpp): --ca FILE (trust this CA in place
// of the system roots), --connect-to HOST:PORT:ADDR:PORT (repeatable; libcurl
// CONNECT_TO syntax), --update-key FILE (check update packages against this
// minisign public key), --low-speed, --kill-at POINT, --other-disk FOLDER,
// --unremovable NAME, --mount-point NAME and --held-removal NAME:FILE.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "core/events.hpp"
#include "app/invocation.hpp"
#include "app/line_output.hpp"
#include "app/setup.hpp"
#include "core/main_window.hpp"
#include "launch/game_process.hpp"
#include "launch/game_log.hpp"
#include "app/test_options.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "net/net.hpp"
#include "platform/opener.hpp"
#include "platform/self_exe.hpp"

namespace {

// Every line of output goes through one writer, in the order it is produced.
pb::app::LineWriter& out() {
    static auto* writer = [] {
        auto* w = new pb::app::LineWriter(pb::fs::standard_output());
        std::atexit([] { out().close(); }); // an early return from main loses no line either
        return w;
    }();
    return *writer;
}

void write_line(const std::string& line) { out().write_line(line); }

// Prints what a desktop would open, as a line of its own.
class PrintingOpener : public pb::platform::Opener {
public:
    pb::Status open_folder(const std::filesystem::path& p) override { return say("open_folder", pb::fs::path_to_utf8(p)); }
    pb::Status reveal_file(const std::filesystem::path& p) override { return say("reveal_file", pb::fs::path_to_utf8(p)); }
    pb::Status open_url(const std::string& u) override { return say("open_url", u); }

private:
    pb::Status say(const char* what, const std::string& target) {
        pb::Json line = pb::Json::object();
        line["opened"] = pb::Json::object({{"action", what}, {"target", target}});
        write_line(pb::json::compact(line));
        return {};
    }
};

// Prints what a desktop would do with the main window, as a line of its own.
class PrintingWindow : public pb::window::MainWindow {
public:
    void hide() override { say("hide"); }
    void minimize() override { say("minimize"); }
    void show_and_restore() override { say("show_and_restore"); }

private:
    static void say(const char* what) {
        pb::Json line = pb::Json::object();
        line["window"] = pb::Json::object({{"action", what}});
        write_line(pb::json::compact(line));
    }
};

struct Outstanding {
    std::mutex m;
    std::condition_variable cv;
    size_t n = 0;
} g_pending;

std::string reply_line(const pb::Json& id, bool ok, const std::string& payload) {
    // payload is compact JSON for ok, the error text otherwise.
    std::string out = "{\"id\":" + pb::json::compact(id);
    if (ok) {
        out += ",\"ok\":" + payload + "}";
    } else {
        out += ",\"err\":" + pb::json::compact(pb::Json(payload)) + "}";
    }
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: pebblehorn-cmd %s\n", pb::app::kTestOptionsUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    pb::app::TestOptions test_options;
    auto args = pb::platform::own_arguments(argc, argv);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!pb::app::take_test_option(i, args, test_options)) return usage();
    }
    if (auto st = pb::app::apply_test_options(test_options); !st) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        return 2;
    }

    // A second process on one data root would lose data: it ends at once.
    if (auto st = pb::app::hold_data_root(); !st) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        return 1;
    }
    // A restart after a self-update replaces this process: what it printed goes out first.
    pb::platform::set_before_restart([] { out().flush(); });
    static pb::app::EventLines events(out());
    static PrintingOpener opener;
    pb::platform::set_opener(&opener);
    static PrintingWindow window;
    pb::window::set_main_window(&window);

    pb::app::SetupHost host;
    host.events = &events;
    if (auto exe = pb::platform::self_exe()) host.resource_dir = exe->parent_path() / "resources";
    if (auto st = pb::app::setup(host); !st) {
        std::fprintf(stderr, "Failed to setup app: %s\n", st.error().to_string().c_str());
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto inv = pb::app::parse_invocation(line);
        if (inv.fault) {
            write_line(reply_line(inv.id, false, "bad invocation: " + *inv.fault));
            continue;
        }
        const pb::Json& id = inv.id;
        const std::string& cmd = inv.cmd;

        {
            std::lock_guard g(g_pending.m);
            ++g_pending.n;
        }
        auto responder = std::make_shared<pb::app::Responder>(cmd, [id](bool ok, std::string payload) {
            write_line(reply_line(id, ok, payload));
            std::lock_guard g(g_pending.m);
            --g_pending.n;
            g_pending.cv.notify_all();
        });
        if (!pb::app::dispatch_command(cmd, std::move(inv.args), responder)) {
            responder->reply_error("Command " + cmd + " not found");
        }
    }
    std::unique_lock lk(g_pending.m);
    g_pending.cv.wait(lk, [] { return g_pending.n == 0; });
    lk.unlock();
    // Games it started are followed to their end, so their exit events are printed.
    pb::launch::wait_for_followed_games();
    // What earlier deletes left is removed in the background after the start:
    // the runner ends once that is done too.
    pb::app::wait_for_left_deletes();
    // Background threads (the folder watcher, a purge) may still send events:
    // what is printed by now goes out whole, later lines are dropped.
    out().close();
    std::_Exit(0);
}
