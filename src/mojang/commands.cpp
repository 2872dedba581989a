#include "app/dispatcher.hpp"
#include "app/register.hpp"

namespace pb::app {

void register_game_commands() {}

} // namespace pb::app
