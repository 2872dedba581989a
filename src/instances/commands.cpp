// The instance commands: arguments read here, bodies in one file per use case.
#include "core/command.hpp"
#include "instances/commands.hpp"

namespace pb::instances {
namespace {

using cmd::Args;
using cmd::Kind;

// Each handler reads its named arguments first; PB_ASSIGN returns the argument error at once, so a
// missing or mistyped argument never reaches the command body. add_text handlers return ready text
// rather than a Json value.
void register_store_commands(cmd::Registry& r) {
    r.add_text("list_instances", Kind::Sync, [](const Args&) -> Result<std::string> { return list_instances(); });
    r.add_text("get_instance", Kind::Sync, [](const Args& a) -> Result<std::string> {
        PB_ASSIGN(auto id, a.text("id"));
        return get_instance(id);
    });
    r.add("update_instance", Kind::Sync, [](const Args& a) -> Result<Json> {
        // The whole record arrives under "instance" and is turned into an Instance by
        // instance_from_json before update_instance sees it.
        PB_ASSIGN(auto inst, a.record<Instance>("instance", instance_from_json));
        return update_instance(inst);
    });
    r.add("duplicate_instance", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto name, a.text("name"));
        return duplicate_instance(id, name);
    });
    // The only command in this file registered as Kind::Async; every other one is Kind::Sync.
    r.add("delete_instance", Kind::Async, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return delete_instance(id);
    });
}

void register_creation_commands(cmd::Registry& r) {
    r.add("create_instance", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto name, a.text("name"));
        // Argument names are the camel-case wire names ("gameVersion", "loaderVersion",
        // "memoryMb"), not the C++ parameter names.
        PB_ASSIGN(auto game_version, a.text("gameVersion"));
        PB_ASSIGN(auto loader, a.text("loader"));
        // Both of these may be absent and pass on as empty optionals: create_instance then drops
        // the loader version and takes the memory from the saved settings.
        PB_ASSIGN(auto loader_version, a.opt_text("loaderVersion"));
        PB_ASSIGN(auto memory, a.opt_u32("memoryMb"));
        return create_instance(name, game_version, loader, std::move(loader_version), memory);
    });
    r.add("quick_start_client", Kind::Sync, [](const Args&) -> Result<Json> { return quick_start_client(); });
    r.add("client_versions", Kind::Sync, [](const Args&) -> Result<Json> { return client_versions(); });
}

void register_content_commands(cmd::Registry& r) {
    r.add("set_content_enabled", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto kind, a.text("kind"));
        PB_ASSIGN(auto filename, a.text("filename"));
        PB_ASSIGN(auto enabled, a.boolean("enabled"));
        return set_content_enabled(id, kind, filename, enabled);
    });
    r.add("remove_content", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto kind, a.text("kind"));
        PB_ASSIGN(auto filename, a.text("filename"));
        return remove_content(id, kind, filename);
    });
    r.add("list_worlds", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return list_worlds(id);
    });
    r.add("open_folder", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto kind, a.text("kind"));
        // The instance is optional here because open_folder needs it only for the "mods",
        // "screenshots" and "instance" folders, not for "data".
        PB_ASSIGN(auto instance, a.opt_text("instance"));
        return open_folder(kind, instance);
    });
}

void register_screenshot_commands(cmd::Registry& r) {
    // A listing, so it replies with compact JSON text through add_text like list_instances.
    r.add_text("list_screenshots", Kind::Sync, [](const Args&) -> Result<std::string> { return list_screenshots(); });
    r.add("delete_screenshot", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto path, a.text("path"));
        return delete_screenshot(path);
    });
    r.add("reveal_screenshot", Kind::Sync, [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto path, a.text("path"));
        return reveal_screenshot(path);
    });
}

} // namespace

// All four groups go into the one registry, and their command names do not overlap.
void register_commands(cmd::Registry& r) {
    register_store_commands(r);
    register_creation_commands(r);
    register_content_commands(r);
    register_screenshot_commands(r);
}

} // namespace pb::instances
