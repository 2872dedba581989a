// Command bodies of game versions.
#include "core/command.hpp"
#include "mojang/manifest.hpp"

namespace pb::mojang {

void register_commands(cmd::Registry& r) {
    r.add("minecraft_versions", cmd::Kind::Async, [](const cmd::Args&) -> Result<Json> {
        PB_ASSIGN(auto m, fetch_manifest());
        return manifest_to_json(m);
    });
}

} // namespace pb::mojang
