#pragma once
// Named moments at which a test can have the process end at once, as a kill
// would: no destructor runs, nothing is flushed, nothing is cleaned up. Off
// unless the command runner's test option --kill-at names one; tests use it to
// cut a process off at an exact step instead of racing a timer.
#include <string>
#include <string_view>

namespace pb {

// Arms the moment `name` (empty: none). Set once, before any command runs.
void arm_kill_point(std::string name);
// Ends the process at once when `name` is the armed moment.
void kill_point(std::string_view name);

} // namespace pb
