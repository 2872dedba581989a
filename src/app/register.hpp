#pragma once
// Each area installs its command bodies with app::set_body from its own
// commands.cpp; the dispatcher calls these once at start-up.
namespace pb::app {
void register_core_commands();      // src/app/core_commands.cpp
void register_instance_commands();  // src/instances/commands.cpp
void register_account_commands();   // src/accounts/commands.cpp
void register_game_commands();      // src/mojang/commands.cpp (versions, loaders, Java)
void register_modrinth_commands();  // src/modrinth/commands.cpp
void register_importer_commands();  // src/importer/commands.cpp
void register_modpack_commands();   // src/modpack/commands.cpp
void register_install_commands();   // src/launch/install_commands.cpp
void register_launch_commands();    // src/launch/commands.cpp (launch and running games)
void register_online_commands();    // src/online/commands.cpp (news, announcements, support)
void register_update_commands();    // src/updates/commands.cpp
} // namespace pb::app
