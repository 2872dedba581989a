// The modpack commands: install from the catalogue, import a file, export.
#include "core/command.hpp"
#include "core/fs.hpp"
#include "modpack/modpack.hpp"
#include "progress/progress.hpp"

namespace pb::modpack {

namespace {

using cmd::Args;
using cmd::Kind;

Result<std::string> install_body(const Args& a) {
    // A missing versionId fails before any task starts; existing is optional.
    PB_ASSIGN(std::string version_id, a.text("versionId"));
    PB_ASSIGN(auto existing, a.opt_text("existing"));
    // The task id carries the catalogue version id, and the reply is the installed instance as
    // JSON.
    PB_ASSIGN(Instance inst, run_task("pack-" + version_id, "Installing modpack", [&](Progress& p) {
                  return modpack::install_version(version_id, existing, p);
              }));
    return instances::instance_reply_json(inst);
}

Result<std::string> import_body(const Args& a) {
    PB_ASSIGN(std::string path, a.text("path"));
    PB_ASSIGN(Instance inst, run_task("pack-import", "Importing modpack", [&](Progress& p) {
                  // The two optional settings are always left unset for a file import, and every
                  // import runs under the same task id.
                  return modpack::import_mrpack(fs::path_from_utf8(path), std::nullopt, std::nullopt, p);
              }));
    return instances::instance_reply_json(inst);
}

// Runs inline, without a task, and replies null once the archive is written.
Result<Json> export_pack_body(const Args& a) {
    PB_ASSIGN(std::string instance, a.text("instance"));
    PB_ASSIGN(std::string path, a.text("path"));
    PB_ASSIGN(std::string version_name, a.text("versionName"));
    PB_ASSIGN(auto include, a.texts("include"));
    PB_TRY(modpack::export_mrpack(instance, fs::path_from_utf8(path), version_name, include));
    return Json(nullptr);
}

} // namespace

void register_commands(cmd::Registry& r) {
    // Install and import are asynchronous and reply with text; export is synchronous and replies
    // with JSON.
    r.add_text("modpack_install", Kind::Async, install_body);
    r.add_text("modpack_import", Kind::Async, import_body);
    r.add("modpack_export", Kind::Sync, export_pack_body);
}

} // namespace pb::modpack
