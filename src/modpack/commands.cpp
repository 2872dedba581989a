// The modpack commands: install from the catalogue, import a file, export.
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "modpack/modpack.hpp"
#include "progress/progress.hpp"

namespace pb::app {

namespace {

Result<std::string> install(const Args& a) {
    PB_ASSIGN(std::string version_id, a.text("versionId"));
    PB_ASSIGN(auto existing, a.opt_text("existing"));
    PB_ASSIGN(Instance inst, run_task("pack-" + version_id, "Installing modpack", [&](Progress& p) {
                  return modpack::install_version(version_id, existing, p);
              }));
    return instances::instance_reply_json(inst);
}

Result<std::string> import(const Args& a) {
    PB_ASSIGN(std::string path, a.text("path"));
    PB_ASSIGN(Instance inst, run_task("pack-import", "Importing modpack", [&](Progress& p) {
                  return modpack::import_mrpack(path, std::nullopt, std::nullopt, p);
              }));
    return instances::instance_reply_json(inst);
}

Result<Json> export_pack(const Args& a) {
    PB_ASSIGN(std::string instance, a.text("instance"));
    PB_ASSIGN(std::string path, a.text("path"));
    PB_ASSIGN(std::string version_name, a.text("versionName"));
    PB_ASSIGN(auto include, a.texts("include"));
    PB_TRY(modpack::export_mrpack(instance, path, version_name, include));
    return Json(nullptr);
}

} // namespace

void register_modpack_commands() {
    set_text_body("modpack_install", install);
    set_text_body("modpack_import", import);
    set_body("modpack_export", export_pack);
}

} // namespace pb::app
