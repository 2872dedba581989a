// Command bodies of accounts, sign-in, skins and the wardrobe.
#include "accounts/device_code.hpp"
#include "accounts/login.hpp"
#include "accounts/manage.hpp"
#include "accounts/store.hpp"
#include "accounts/wardrobe.hpp"
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "extras/skins.hpp"
#include "settings/settings.hpp"

namespace pb::app {

namespace {

namespace acc = pb::accounts;

Result<Json> store_reply(Result<acc::AccountStore> r) {
    if (!r) return std::move(r).error();
    return acc::store_json(*r);
}

Result<Json> skin_reply(Result<extras::SkinInfo> r) {
    if (!r) return std::move(r).error();
    return extras::skin_info_json(*r);
}

void register_sign_in() {
    set_body("microsoft_begin", [](const Args&) -> Result<Json> {
        PB_ASSIGN(auto code, acc::begin_device_code(settings::load().microsoftClientId));
        return acc::device_code_to_json(code);
    });
    set_body("microsoft_finish", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto code, a.record<acc::DeviceCode>("code", acc::device_code_from_json));
        PB_ASSIGN(auto token, acc::poll_device_code(code, settings::load().microsoftClientId, acc::PollClock{}));
        return store_reply(acc::complete_sign_in(token, std::nullopt));
    });
    set_body("microsoft_login", [](const Args&) -> Result<Json> { return store_reply(acc::login_with_window()); });
}

void register_store_commands() {
    set_body("list_accounts", [](const Args&) -> Result<Json> { return acc::store_json(acc::load_store()); });
    set_body("add_offline_account", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto name, a.text("username"));
        return store_reply(acc::add_offline_account(name));
    });
    set_body("remove_account", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return store_reply(acc::remove_account(id));
    });
    set_body("set_active_account", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return store_reply(acc::set_active_account(id));
    });
}

void register_skins() {
    set_body("get_skin", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("accountId"));
        return skin_reply(extras::skin_info(id));
    });
    set_body("upload_skin", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("accountId"));
        PB_ASSIGN(auto path, a.text("path"));
        PB_ASSIGN(auto slim, a.boolean("slim"));
        return skin_reply(extras::upload_skin(id, path, slim));
    });
    set_body("reset_skin", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("accountId"));
        return skin_reply(extras::reset_skin(id));
    });
}

void register_wardrobe() {
    set_body("get_wardrobe", [](const Args&) -> Result<Json> { return wardrobe::wardrobe_json(); });
    set_body("save_wardrobe", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto loadout, a.record<wardrobe::Loadout>("loadout", wardrobe::loadout_from_json));
        PB_ASSIGN(auto clean, wardrobe::save(loadout));
        return wardrobe::loadout_to_json(clean);
    });
}

} // namespace

void register_account_commands() {
    register_sign_in();
    register_store_commands();
    register_skins();
    register_wardrobe();
}

} // namespace pb::app
