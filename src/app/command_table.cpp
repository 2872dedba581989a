// The command table: the union of every area's registrations.
#include "app/register.hpp"

namespace pb::app {

// Builds a fresh registry on each call. Areas register in this fixed order, and that order becomes
// the table order; install commands come before the launch area's other commands.
std::vector<cmd::Command> registered_commands() {
    cmd::Registry r;
    app::register_commands(r);
    settings::register_commands(r);
    instances::register_commands(r);
    extras::register_commands(r);
    accounts::register_commands(r);
    mojang::register_commands(r);
    loaders::register_commands(r);
    java::register_commands(r);
    launch::register_install_commands(r);
    launch::register_commands(r);
    modrinth::register_commands(r);
    importer::register_commands(r);
    modpack::register_commands(r);
    online::register_commands(r);
    updates::register_commands(r);
    // The registry ends here, so its list is moved into the result.
    return std::move(r.commands());
}

} // namespace pb::app
