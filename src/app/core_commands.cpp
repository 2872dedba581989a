// The command bodies of the application core: settings, system information
// and the background image.
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "app/version.hpp"
#include "paths/paths.hpp"
#include "platform/sysinfo.hpp"
#include "settings/background.hpp"
#include "settings/settings.hpp"

namespace pb::app {
namespace {

Json system_info() {
    Json j = Json::object();
    j["os"] = std::string(platform::os_name());
    j["arch"] = std::string(platform::arch_name());
    j["totalMemoryMb"] = platform::total_memory_bytes() >> 20;
    j["cpus"] = platform::available_cpus();
    j["dataDir"] = data_root().string();
    j["version"] = std::string(version());
    return j;
}

Result<Json> save_settings(const Args& a) {
    PB_ASSIGN(auto s, a.record<Settings>("s", settings::from_json));
    PB_TRY(settings::save(s));
    return settings::to_json(settings::load());
}

Result<Json> set_background(const Args& a) {
    PB_ASSIGN(auto source, a.opt_text("source"));
    PB_ASSIGN(auto stored, settings::set_background(source));
    return settings::to_json(stored);
}

} // namespace

void register_core_commands() {
    set_body("system_info", [](const Args&) -> Result<Json> { return system_info(); });
    set_body("get_settings", [](const Args&) -> Result<Json> { return settings::to_json(settings::load()); });
    set_body("save_settings", save_settings);
    set_body("set_background", set_background);
    set_body("background_path", [](const Args&) -> Result<Json> {
        auto p = settings::background_path();
        return p ? Json(*p) : Json(nullptr);
    });
}

} // namespace pb::app
