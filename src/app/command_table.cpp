#include "app/dispatcher.hpp"
#include "app/register.hpp"

namespace pb::app {

void register_all_commands() {
    static bool done = false;
    if (done) return;
    done = true;
    register_core_commands();
    register_instance_commands();
    register_account_commands();
    register_game_commands();
    register_modrinth_commands();
    register_importer_commands();
    register_modpack_commands();
    register_install_commands();
    register_launch_commands();
    register_online_commands();
    register_update_commands();
}

} // namespace pb::app
