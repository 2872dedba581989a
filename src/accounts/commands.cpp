// Command bodies of accounts, sign-in and the wardrobe.
#include "accounts/device_code.hpp"
#include "accounts/login.hpp"
#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "accounts/wardrobe.hpp"
#include "core/command.hpp"
#include "settings/settings.hpp"

namespace pb::accounts {

namespace {

using cmd::Args;
using cmd::Kind;

// Passes a store error through unchanged and otherwise replies with the whole store as JSON, so
// every store-changing command answers with the full account list.
Result<Json> store_reply(Result<AccountStore> r) {
    if (!r) return std::move(r).error();
    return store_json(*r);
}

// Device-code sign-in takes two commands: microsoft_begin returns the code to show the player, and
// microsoft_finish gets that same record back as "code", polls with the real clock and stores the
// account with no auth value. Both commands read the client id from the settings each time they
// run.
void register_sign_in(cmd::Registry& r) {
    r.add("microsoft_begin", Kind::Async, [](const Args&) -> Result<Json> {
        PB_ASSIGN(auto code, begin_device_code(settings::load().microsoftClientId));
        return device_code_to_json(code);
    });
    r.add("microsoft_finish", Kind::Async, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto code, a.record<DeviceCode>("code", device_code_from_json));
        PB_ASSIGN(auto token, poll_device_code(code, settings::load().microsoftClientId, PollClock{}));
        return store_reply(complete_sign_in(token, std::nullopt));
    });
    r.add("microsoft_login", Kind::Async, [](const Args&) -> Result<Json> { return store_reply(login_with_window()); });
}

void register_store_commands(cmd::Registry& r) {
    // load_store gives a plain store rather than a Result, so this command skips store_reply.
    r.add("list_accounts", Kind::Sync, [](const Args&) -> Result<Json> { return store_json(load_store()); });
    r.add("add_offline_account", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto name, a.text("username"));
        return store_reply(add_offline_account(name));
    });
    r.add("remove_account", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return store_reply(remove_account(id));
    });
    r.add("set_active_account", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return store_reply(set_active_account(id));
    });
}

void register_wardrobe(cmd::Registry& r) {
    r.add("get_wardrobe", Kind::Sync, [](const Args&) -> Result<Json> { return wardrobe::wardrobe_json(); });
    // The reply is the loadout that save returned, which is not necessarily the one that was
    // received.
    r.add("save_wardrobe", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto loadout, a.record<wardrobe::Loadout>("loadout", wardrobe::loadout_from_json));
        PB_ASSIGN(auto clean, wardrobe::save(loadout));
        return wardrobe::loadout_to_json(clean);
    });
}

} // namespace

void register_commands(cmd::Registry& r) {
    register_sign_in(r);
    register_store_commands(r);
    register_wardrobe(r);
}

} // namespace pb::accounts
