#include "app/dispatcher.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/runtime.hpp"

namespace pb::app {

Responder::~Responder() {
    if (!answered_ && sink_) {
        try {
            sink_(false, fmt::format("{} ended without an answer", command_));
        } catch (...) {
        }
    }
}

void Responder::reply(const Json& value) {
    if (answered_) return;
    answered_ = true;
    std::string text;
    try {
        text = json::compact(value);
    } catch (const std::exception& e) {
        sink_(false, e.what());
        return;
    }
    sink_(true, std::move(text));
}

void Responder::reply_text(std::string text) {
    if (answered_) return;
    answered_ = true;
    sink_(true, std::move(text));
}

void Responder::reply_error(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    sink_(false, text);
}

// ---- arguments ---------------------------------------------------------------

Error Args::invalid(std::string_view key, const std::string& reason) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

const Json* Args::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    if (it == args_.end()) return nullptr;
    return &*it;
}

Result<const Json*> Args::required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
    return v;
}

Result<std::string> Args::text(std::string_view key) const {
    PB_ASSIGN(const Json* v, required(key));
    auto r = json::as_string(*v);
    if (!r) return invalid(key, r.error().to_string());
    return std::move(*r);
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    auto r = json::as_string(*v);
    if (!r) return invalid(key, r.error().to_string());
    return std::optional<std::string>(std::move(*r));
}

Result<bool> Args::boolean(std::string_view key) const {
    PB_ASSIGN(const Json* v, required(key));
    auto r = json::as_bool(*v);
    if (!r) return invalid(key, r.error().to_string());
    return *r;
}

Result<std::optional<uint32_t>> Args::opt_u32(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<uint32_t>{};
    auto r = json::as_u32(*v);
    if (!r) return invalid(key, r.error().to_string());
    return std::optional<uint32_t>(*r);
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    PB_ASSIGN(const Json* v, required(key));
    auto r = json::as_strings(*v);
    if (!r) return invalid(key, r.error().to_string());
    return std::move(*r);
}

Result<std::optional<std::vector<std::string>>> Args::opt_texts(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<std::vector<std::string>>{};
    auto r = json::as_strings(*v);
    if (!r) return invalid(key, r.error().to_string());
    return std::optional<std::vector<std::string>>(std::move(*r));
}

// ---- the command table ---------------------------------------------------------

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = {
        // application core
        {"system_info", Kind::Sync}, {"get_settings", Kind::Sync}, {"save_settings", Kind::Sync},
        {"set_background", Kind::Sync}, {"background_path", Kind::Sync},
        // instances
        {"list_instances", Kind::Sync}, {"get_instance", Kind::Sync}, {"create_instance", Kind::Sync},
        {"quick_start_client", Kind::Sync}, {"client_versions", Kind::Sync}, {"update_instance", Kind::Sync},
        {"duplicate_instance", Kind::Sync}, {"delete_instance", Kind::Async},
        {"set_content_enabled", Kind::Sync}, {"remove_content", Kind::Sync}, {"list_worlds", Kind::Sync},
        {"open_folder", Kind::Sync}, {"list_screenshots", Kind::Sync}, {"delete_screenshot", Kind::Sync},
        {"reveal_screenshot", Kind::Sync}, {"apply_fps_boost", Kind::Sync},
        // accounts and appearance
        {"microsoft_begin", Kind::Async}, {"microsoft_finish", Kind::Async}, {"microsoft_login", Kind::Async},
        {"list_accounts", Kind::Sync}, {"add_offline_account", Kind::Sync}, {"remove_account", Kind::Sync},
        {"set_active_account", Kind::Sync}, {"get_skin", Kind::Async}, {"upload_skin", Kind::Async},
        {"reset_skin", Kind::Async}, {"get_wardrobe", Kind::Sync}, {"save_wardrobe", Kind::Sync},
        // game installation and launch
        {"minecraft_versions", Kind::Async}, {"loader_versions", Kind::Async}, {"install_instance", Kind::Async},
        {"repair_instance", Kind::Async}, {"launch_instance", Kind::Async}, {"kill_instance", Kind::Sync},
        {"game_stats", Kind::Sync}, {"running_instances", Kind::Sync}, {"detect_java", Kind::Sync},
        {"test_java", Kind::Sync},
        // content and modpacks
        {"modrinth_search", Kind::Async}, {"modrinth_project", Kind::Async}, {"modrinth_versions", Kind::Async},
        {"modrinth_categories", Kind::Async}, {"modrinth_install", Kind::Async},
        {"modrinth_install_project", Kind::Async}, {"check_updates", Kind::Async},
        {"install_performance_mods", Kind::Async}, {"modpack_install", Kind::Async},
        {"modpack_import", Kind::Async}, {"modpack_export", Kind::Sync}, {"import_scan", Kind::Sync},
        {"import_scan_folder", Kind::Sync}, {"import_instance", Kind::Async},
        // configuration, front end and online services
        {"minecraft_news", Kind::Async}, {"pebblehorn_announcements", Kind::Async}, {"send_support", Kind::Async},
        {"update_check", Kind::Async}, {"update_install", Kind::Async},
    };
    return specs;
}

namespace {

struct Entry {
    const CommandSpec* spec;
    Body body;
    TextBody text_body;
};

// Names grouped by length: one branch on the length, then a few comparisons.
struct Table {
    std::vector<Entry> by_len[32];
    std::mutex m; // guards body installation only
};

Table& table() {
    static Table* t = [] {
        auto* t = new Table;
        for (const auto& s : command_specs()) t->by_len[s.name.size()].push_back({&s, nullptr, nullptr});
        return t;
    }();
    return *t;
}

Entry* lookup(std::string_view name) {
    if (name.size() >= 32) return nullptr;
    for (auto& e : table().by_len[name.size()])
        if (e.spec->name == name) return &e;
    return nullptr;
}

void run_body(const Entry& e, const Args& args, Responder& responder) {
    try {
        if (e.text_body) {
            auto r = e.text_body(args);
            if (r)
                responder.reply_text(std::move(*r));
            else
                responder.reply_error(r.error().to_string());
            return;
        }
        if (!e.body) {
            responder.reply_error(fmt::format("{} is not available yet", e.spec->name));
            return;
        }
        auto r = e.body(args);
        if (r)
            responder.reply(*r);
        else
            responder.reply_error(r.error().to_string());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "[pebblehorn] %s failed unexpectedly: %s\n", std::string(e.spec->name).c_str(), ex.what());
        responder.reply_error(fmt::format("{} failed unexpectedly: {}", e.spec->name, ex.what()));
    } catch (...) {
        std::fprintf(stderr, "[pebblehorn] %s failed unexpectedly\n", std::string(e.spec->name).c_str());
        responder.reply_error(fmt::format("{} failed unexpectedly", e.spec->name));
    }
}

} // namespace

const CommandSpec* find_command(std::string_view name) {
    auto* e = lookup(name);
    return e ? e->spec : nullptr;
}

namespace {

Entry& entry_or_abort(std::string_view name) {
    auto* e = lookup(name);
    if (!e) {
        std::fprintf(stderr, "[pebblehorn] no command named %s\n", std::string(name).c_str());
        std::abort();
    }
    return *e;
}

} // namespace

void set_body(std::string_view name, Body body) {
    auto& e = entry_or_abort(name);
    std::lock_guard g(table().m);
    e.body = std::move(body);
    e.text_body = nullptr;
}

void set_text_body(std::string_view name, TextBody body) {
    auto& e = entry_or_abort(name);
    std::lock_guard g(table().m);
    e.text_body = std::move(body);
    e.body = nullptr;
}

bool dispatch_command(std::string name, Json args, std::shared_ptr<Responder> responder) {
    Entry* e = lookup(name);
    if (!e) return false;
    if (e->spec->kind == Kind::Sync) {
        Args a(std::move(name), std::move(args));
        run_body(*e, a, *responder);
        return true;
    }
    rt::spawn([e, name = std::move(name), args = std::move(args), responder = std::move(responder)]() mutable {
        Args a(std::move(name), std::move(args));
        run_body(*e, a, *responder);
    });
    return true;
}

} // namespace pb::app
