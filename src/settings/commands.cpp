// Command bodies of the settings and the background image.
#include "core/command.hpp"
#include "settings/background.hpp"
#include "settings/settings.hpp"

namespace pb::settings {
namespace {

using cmd::Args;
using cmd::Kind;

// save normalises and writes the record read from argument "s". The reply reloads the file, so the
// caller sees the normalised values as stored, or the defaults if the file cannot be read back.
Result<Json> save_settings(const Args& a) {
    PB_ASSIGN(auto s, a.record<Settings>("s", from_json));
    PB_TRY(save(s));
    return to_json(load());
}

// An absent "source" clears the setting; a present one is copied in first.
Result<Json> set_background_command(const Args& a) {
    PB_ASSIGN(auto source, a.opt_text("source"));
    PB_ASSIGN(auto stored, set_background(source));
    return to_json(stored);
}

} // namespace

void register_commands(cmd::Registry& r) {
    r.add("get_settings", Kind::Sync, [](const Args&) -> Result<Json> { return to_json(load()); });
    r.add("save_settings", Kind::Sync, save_settings);
    r.add("set_background", Kind::Sync, set_background_command);
    // Null when no background is set or its file is gone.
    r.add("background_path", Kind::Sync, [](const Args&) -> Result<Json> {
        auto p = background_path();
        return p ? Json(*p) : Json(nullptr);
    });
}

} // namespace pb::settings
