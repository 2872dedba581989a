#include "accounts/store.hpp"

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::accounts {

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Result<Account> account_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct Account"));
    Account a;
    PB_ASSIGN(a.id, json::req_string(v, "id"));
    PB_ASSIGN(a.kind, json::req_string(v, "kind"));
    PB_ASSIGN(a.username, json::req_string(v, "username"));
    PB_ASSIGN(a.uuid, json::req_string(v, "uuid"));
    PB_ASSIGN(a.xuid, json::opt_string(v, "xuid"));
    PB_ASSIGN(a.skinUrl, json::opt_string(v, "skinUrl"));
    PB_ASSIGN(a.added, json::req_i64(v, "added"));
    PB_ASSIGN(a.auth, json::opt_string(v, "auth"));
    return a;
}

} // namespace

const Account* AccountStore::find(const std::string& id) const {
    for (const auto& a : accounts)
        if (a.id == id) return &a;
    return nullptr;
}

Account* AccountStore::find(const std::string& id) {
    for (auto& a : accounts)
        if (a.id == id) return &a;
    return nullptr;
}

std::filesystem::path store_path() { return data_root() / "accounts.json"; }

Json account_to_json(const Account& a) {
    Json j = Json::object();
    j["id"] = a.id;
    j["kind"] = a.kind;
    j["username"] = a.username;
    j["uuid"] = a.uuid;
    j["xuid"] = opt_json(a.xuid);
    j["skinUrl"] = opt_json(a.skinUrl);
    j["added"] = a.added;
    j["auth"] = opt_json(a.auth);
    return j;
}

Json store_to_json(const AccountStore& s) {
    Json list = Json::array();
    for (const auto& a : s.accounts) list.push_back(account_to_json(a));
    Json j = Json::object();
    j["accounts"] = std::move(list);
    j["active"] = opt_json(s.active);
    return j;
}

Json store_json(const AccountStore& store) { return store_to_json(store); }

Result<AccountStore> store_from_json(const Json& v) {
    PB_TRY(json::expect_object(v, "struct AccountStore"));
    PB_ASSIGN(const Json* list, [&]() -> Result<const Json*> {
        const Json* l = json::find(v, "accounts");
        if (!l) return Error("missing field `accounts`");
        if (!l->is_array()) return Error("invalid type: " + json::describe(*l) + ", expected a sequence");
        return l;
    }());
    AccountStore s;
    for (const auto& item : *list) {
        PB_ASSIGN(auto a, account_from_json(item));
        s.accounts.push_back(std::move(a));
    }
    PB_ASSIGN(s.active, json::opt_string(v, "active"));
    return s;
}

Result<AccountStore> parse_store(std::string_view text) {
    PB_ASSIGN(auto v, json::parse_strict(text));
    return store_from_json(v);
}

AccountStore load_store() {
    auto text = fs::read_file(store_path());
    if (!text) return {};
    auto s = parse_store(*text);
    if (!s) return {};
    return std::move(*s);
}

Status save_store(const AccountStore& store) {
    const auto path = store_path();
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        auto text = fs::read_file(path);
        if (!text || !parse_store(*text)) fs::keep_aside(path);
    }
    return fs::write_atomic(path, json::pretty(store_to_json(store)));
}

std::unique_lock<std::mutex> lock_store() { return fs::lock_file(store_path()); }

} // namespace pb::accounts
