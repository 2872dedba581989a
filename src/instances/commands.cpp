#include "app/dispatcher.hpp"
#include "app/register.hpp"

namespace pb::app {

void register_instance_commands() {}

} // namespace pb::app
