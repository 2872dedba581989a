#pragma once
// The running-games table: instance id -> the handle of its game (GameProcess),
// one mutex. Launch inserts, the exit waiter removes; deletion, stop, the
// running list and the usage figures read. The lock is held only for each
// single operation (and, at launch, for the check, the start and the insert
// as one step). Keeping the handle rather than a pid means a stop can never
// reach another process that was given the same number later.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "launch/game_process.hpp"

namespace pb::launch {

using RunningGames = std::map<std::string, GameHandle, std::less<>>;

// A snapshot of the table.
RunningGames running_games();
bool running_contains(std::string_view id);
// Inserts the pair, or replaces the handle of an existing entry.
void running_insert(std::string_view id, GameHandle child);
void running_remove(std::string_view id);
std::vector<std::string> running_ids();
// The handle of a running instance, or null.
GameHandle running_child(std::string_view id);

// Under the table's lock: fails with "This instance is already running" when
// the id is there, else starts the game with `start` and inserts its handle.
Result<GameHandle> running_start(std::string_view id, const std::function<Result<GameHandle>()>& start);

// Called after each change of the table (a game added, replaced or removed),
// on the thread that made it and outside the table's lock; nullptr for none.
// Set once, before any game starts.
void set_running_changed(void (*hook)());

} // namespace pb::launch
