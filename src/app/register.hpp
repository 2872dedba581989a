#pragma once
// Where the command table comes from: every area registers its own commands
// (name, kind, body) in its own commands.cpp. Only app/ includes this file;
// the areas know nothing of the application above them.
#include <vector>

#include "core/command.hpp"

namespace pb {
namespace app {
void register_commands(cmd::Registry& r); // src/app/core_commands.cpp (system information)
// Every area's registrations, in table order (app/command_table.cpp).
std::vector<cmd::Command> registered_commands();
} // namespace app
namespace settings { void register_commands(cmd::Registry& r); }   // src/settings/commands.cpp
namespace instances { void register_commands(cmd::Registry& r); }  // src/instances/commands.cpp
namespace extras { void register_commands(cmd::Registry& r); }     // src/extras/commands.cpp (skins, FPS boost)
namespace accounts { void register_commands(cmd::Registry& r); }   // src/accounts/commands.cpp
namespace mojang { void register_commands(cmd::Registry& r); }     // src/mojang/commands.cpp (game versions)
namespace loaders { void register_commands(cmd::Registry& r); }    // src/loaders/commands.cpp
namespace java { void register_commands(cmd::Registry& r); }       // src/java/commands.cpp
namespace modrinth { void register_commands(cmd::Registry& r); }   // src/modrinth/commands.cpp
namespace importer { void register_commands(cmd::Registry& r); }   // src/importer/commands.cpp
namespace modpack { void register_commands(cmd::Registry& r); }    // src/modpack/commands.cpp
namespace launch {
void register_install_commands(cmd::Registry& r); // src/launch/install_commands.cpp
void register_commands(cmd::Registry& r);         // src/launch/commands.cpp (launch and running games)
} // namespace launch
namespace online { void register_commands(cmd::Registry& r); }     // src/online/commands.cpp
namespace updates { void register_commands(cmd::Registry& r); }    // src/updates/commands.cpp
} // namespace pb
