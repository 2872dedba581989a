// The instance commands: arguments read here, bodies in one file per use case.
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "extras/fps_boost.hpp"
#include "instances/commands.hpp"

namespace pb::app {
namespace {

void register_instance_store_commands() {
    set_text_body("list_instances", [](const Args&) -> Result<std::string> { return instances::list_instances(); });
    set_text_body("get_instance", [](const Args& a) -> Result<std::string> {
        PB_ASSIGN(auto id, a.text("id"));
        return instances::get_instance(id);
    });
    set_body("update_instance", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto inst, a.record<Instance>("instance", instances::instance_from_json));
        return instances::update_instance(inst);
    });
    set_body("duplicate_instance", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto name, a.text("name"));
        return instances::duplicate_instance(id, name);
    });
    set_body("delete_instance", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return instances::delete_instance(id);
    });
}

void register_creation_commands() {
    set_body("create_instance", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto name, a.text("name"));
        PB_ASSIGN(auto game_version, a.text("gameVersion"));
        PB_ASSIGN(auto loader, a.text("loader"));
        PB_ASSIGN(auto loader_version, a.opt_text("loaderVersion"));
        PB_ASSIGN(auto memory, a.opt_u32("memoryMb"));
        return instances::create_instance(name, game_version, loader, std::move(loader_version), memory);
    });
    set_body("quick_start_client", [](const Args&) -> Result<Json> { return instances::quick_start_client(); });
    set_body("client_versions", [](const Args&) -> Result<Json> { return instances::client_versions(); });
}

void register_content_commands() {
    set_body("set_content_enabled", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto kind, a.text("kind"));
        PB_ASSIGN(auto filename, a.text("filename"));
        PB_ASSIGN(auto enabled, a.boolean("enabled"));
        return instances::set_content_enabled(id, kind, filename, enabled);
    });
    set_body("remove_content", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto kind, a.text("kind"));
        PB_ASSIGN(auto filename, a.text("filename"));
        return instances::remove_content(id, kind, filename);
    });
    set_body("list_worlds", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return instances::list_worlds(id);
    });
    set_body("open_folder", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto kind, a.text("kind"));
        PB_ASSIGN(auto instance, a.opt_text("instance"));
        return instances::open_folder(kind, instance);
    });
    set_body("apply_fps_boost", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        PB_ASSIGN(auto labels, extras::apply_fps_boost(id));
        return Json(labels);
    });
}

void register_screenshot_commands() {
    set_text_body("list_screenshots", [](const Args&) -> Result<std::string> { return instances::list_screenshots(); });
    set_body("delete_screenshot", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto path, a.text("path"));
        return instances::delete_screenshot(path);
    });
    set_body("reveal_screenshot", [](const Args& a) -> Result<Json> {
        PB_ASSIGN(auto path, a.text("path"));
        return instances::reveal_screenshot(path);
    });
}

} // namespace

void register_instance_commands() {
    register_instance_store_commands();
    register_creation_commands();
    register_content_commands();
    register_screenshot_commands();
}

} // namespace pb::app
