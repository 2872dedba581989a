// Command bodies of game versions, mod loaders and Java.
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "java/detect.hpp"
#include "loaders/versions.hpp"
#include "mojang/manifest.hpp"

namespace pb::app {

void register_game_commands() {
    set_body("minecraft_versions", [](const Args&) -> Result<Json> {
        PB_ASSIGN(auto m, mojang::fetch_manifest());
        return mojang::manifest_to_json(m);
    });
    set_body("loader_versions", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto loader, a.text("loader"));
        PB_ASSIGN(auto game, a.text("game"));
        PB_ASSIGN(auto list, loaders::loader_versions(loader, game));
        return Json(list);
    });
    set_body("detect_java", [](const Args&) -> Result<Json> {
        Json out = Json::array();
        for (const auto& j : java::detect_java(java::java_candidates())) out.push_back(java::to_json(j));
        return out;
    });
    set_body("test_java", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto path, a.text("path"));
        PB_ASSIGN(auto found, java::test_java(path));
        return java::to_json(found);
    });
}

} // namespace pb::app
