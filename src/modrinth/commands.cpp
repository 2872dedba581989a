#include "app/dispatcher.hpp"
#include "app/register.hpp"

namespace pb::app {

void register_modrinth_commands() {}

} // namespace pb::app
