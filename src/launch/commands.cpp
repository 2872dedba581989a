// Command bodies of the launch and the running games.
#include "core/command.hpp"
#include "launch/launch.hpp"
#include "launch/running.hpp"
#include "launch/stats.hpp"

namespace pb::launch {

namespace {

using cmd::Args;
using cmd::Kind;

// Ends the game and every program it started in its process group; its exit
// waiter then clears the entry and reports the exit. A game that has ended
// already is left alone.
Result<Json> kill_body(const Args& a) {
    PB_ASSIGN(auto id, a.text("id"));
    auto game = launch::running_child(id);
    if (!launch::running_contains(id)) return Error("not running");
    if (game) (void)game->stop();
    return Json(nullptr);
}

} // namespace

void register_commands(cmd::Registry& r) {
    r.add("launch_instance", Kind::Async, [](const Args& a) -> Result<Json> {
        launch::LaunchRequest r;
        PB_ASSIGN(r.id, a.text("id"));
        PB_ASSIGN(r.account_id, a.text("accountId"));
        PB_ASSIGN(r.server, a.opt_text("server"));
        PB_TRY(launch::launch_instance(r));
        return Json(nullptr);
    });
    r.add("running_instances", Kind::Sync, [](const Args&) -> Result<Json> { return Json(launch::running_ids()); });
    r.add("kill_instance", Kind::Sync, kill_body);
    r.add("game_stats", Kind::Sync, [](const Args&) -> Result<Json> { return launch::game_stats(); });
}

} // namespace pb::launch
