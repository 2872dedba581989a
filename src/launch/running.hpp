#pragma once
// The running-games table: instance id -> process id of its game, one mutex.
// Launch inserts, the exit waiter removes; deletion, stop, the running list and
// the usage figures read. The lock is held only for each single operation.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pb::launch {

using RunningGames = std::map<std::string, int, std::less<>>; // id -> pid

// A snapshot of the table.
RunningGames running_games();
bool running_contains(std::string_view id);
void running_insert(std::string_view id, int pid);
void running_remove(std::string_view id);
std::vector<std::string> running_ids();
// The pid of a running instance, or -1.
int running_pid(std::string_view id);

} // namespace pb::launch
