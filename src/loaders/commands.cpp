// Command bodies of mod loaders.
#include "core/command.hpp"
#include "loaders/versions.hpp"

namespace pb::loaders {

void register_commands(cmd::Registry& r) {
    // Reads the text arguments loader and game and replies with the list of versions; a missing
    // argument or a failed lookup is returned as the error.
    r.add("loader_versions", cmd::Kind::Async, [](const cmd::Args& a) -> Result<Json> {
        PB_ASSIGN(auto loader, a.text("loader"));
        PB_ASSIGN(auto game, a.text("game"));
        PB_ASSIGN(auto list, loader_versions(loader, game));
        return Json(list);
    });
}

} // namespace pb::loaders
