/*
 * Reads and writes accounts.json under the data root as a JSON record built from the fields lists,
 * with a file lock around each load-change-save.
 */
#include "accounts/store.hpp"

#include "core/fs.hpp"
#include "paths/paths.hpp"

namespace pb::accounts {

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

Json account_to_json(const Account& a) { return json::record_to_json(a); }

Json store_to_json(const AccountStore& s) { return json::record_to_json(s); }

// Returns the same JSON as store_to_json.
Json store_json(const AccountStore& store) { return store_to_json(store); }

Result<AccountStore> store_from_json(const Json& v) { return json::read_record<AccountStore>(v); }

Result<AccountStore> parse_store(std::string_view text) {
    PB_ASSIGN(auto v, json::parse_strict(text));
    return store_from_json(v);
}

AccountStore load_store() {
    auto text = fs::read_file(store_path());
    // A missing, unreadable or malformed file gives the empty store; save_store keeps an
    // unreadable or malformed file aside before writing over it.
    if (!text) return {};
    auto s = parse_store(*text);
    if (!s) return {};
    return std::move(*s);
}

Status save_store(const AccountStore& store) {
    const auto path = store_path();
    if (fs::exists(path, fs::Follow::No)) {
        auto text = fs::read_file(path);
        if (!text || !parse_store(*text)) fs::keep_aside(path);
    }
    return fs::write_atomic(path, json::pretty(store_to_json(store))).context("saving " + fs::path_to_utf8(path));
}

std::unique_lock<std::mutex> lock_store() { return fs::lock_file(store_path()); }

} // namespace pb::accounts
