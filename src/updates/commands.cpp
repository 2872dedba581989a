// Command bodies of the self-update: update_check and update_install.
#include "core/command.hpp"
#include "app/version.hpp"
#include "platform/self_exe.hpp"
#include "settings/settings.hpp"
#include "updates/updater.hpp"

namespace pb::updates {
namespace {

using cmd::Args;
using cmd::Kind;

// A short limit for the check and a long one for the package download during install.
constexpr long kCheckTimeoutS = 4;
constexpr long kInstallTimeoutS = 60;

// Never fails: each problem becomes the reply's error, and configured and available stay false
// unless a later step sets them.
Json update_check() {
    Json r = Json::object();
    r["configured"] = false;
    r["available"] = false;
    r["current"] = std::string(app::version());
    r["version"] = nullptr;
    r["notes"] = nullptr;
    r["error"] = nullptr;
    auto exe = platform::self_exe();
    // An unknown executable path or a copy that may not update itself gives the plain unconfigured
    // reply.
    if (!exe || !platform::self_update_allowed(*exe)) return r; // the package manager updates this copy
    // Leftovers of earlier updates are cleared on each check, before any network work.
    updates::remove_leftovers(*exe);
    std::string update_url = settings::load().updateUrl;
    // No usable endpoint: the reply stays unconfigured with no error.
    if (!updates::update_endpoint(update_url)) return r;
    r["configured"] = true;
    auto u = updates::build_updater(update_url, kCheckTimeoutS);
    if (!u) {
        r["error"] = u.error().to_string();
        return r;
    }
    auto offer = updates::check(*u);
    if (offer && *offer) {
        // An update that could never be installed is not offered, and the
        // reply says why: the update gate would lock the player out behind an
        // install that must fail.
        if (auto signed_ok = updates::check_signature(**offer); !signed_ok) offer = std::move(signed_ok).error();
        else if (auto installable = updates::can_install_over(*exe); !installable) offer = std::move(installable).error();
    }
    // A failed request, signature check or install check fills error. An empty offer means up to
    // date and leaves available false.
    if (!offer) {
        r["error"] = offer.error().to_string();
    } else if (*offer) {
        r["available"] = true;
        r["version"] = (*offer)->version;
        r["notes"] = (*offer)->notes ? Json(*(*offer)->notes) : Json(nullptr);
    }
    return r;
}

Result<Json> update_install() {
    PB_ASSIGN(auto exe, platform::self_exe());
    if (!platform::self_update_allowed(exe))
        return Error("This copy of Pebblehorn is updated by the system's package manager");
    // The settings are reloaded here, so the install uses the current updateUrl, not the one the
    // last check saw.
    PB_ASSIGN(auto u, updates::build_updater(settings::load().updateUrl, kInstallTimeoutS));
    PB_ASSIGN(auto offer, updates::check(u));
    // An empty offer means the server has nothing newer than the running version.
    if (!offer) return Error("Pebblehorn is already up to date");
    if (auto installable = updates::can_install_over(exe); !installable)
        return Error("Update failed: " + installable.error().to_string());
    // install answers an Error, and this command reports every result of it as a failure; it has
    // no success reply.
    Error e = updates::install(u, *offer, exe);
    return Error("Update failed: " + e.to_string());
}

} // namespace

void register_commands(cmd::Registry& r) {
    // Both run as Async commands, since each does network work.
    r.add("update_check", Kind::Async, [](const Args&) -> Result<Json> { return update_check(); });
    r.add("update_install", Kind::Async, [](const Args&) { return update_install(); });
}

} // namespace pb::updates
