// The import commands: the scan of the other launchers' folders, the
// description of one folder, and the import itself under its progress task.
#include "app/dispatcher.hpp"
#include "app/register.hpp"
#include "importer/importer.hpp"
#include "progress/progress.hpp"

namespace pb::app {
namespace {

namespace im = pb::importer;

Result<Json> scan(const Args&) {
    Json out = Json::array();
    for (const auto& c : im::import_scan()) out.push_back(im::candidate_to_json(c));
    return out;
}

Result<Json> scan_folder(const Args& a) {
    PB_ASSIGN(std::string path, a.text("path"));
    PB_ASSIGN(auto c, im::import_scan_folder(path));
    return im::candidate_to_json(c);
}

Result<std::string> import(const Args& a) {
    PB_ASSIGN(auto req, a.record<im::ImportRequest>("request", im::read_import_request));
    PB_ASSIGN(auto imported, run_task("import", "Importing " + req.name,
                                      [&](Progress& p) { return im::import_instance(req, p); }));
    return im::imported_reply_json(imported);
}

} // namespace

void register_importer_commands() {
    set_body("import_scan", scan);
    set_body("import_scan_folder", scan_folder);
    set_text_body("import_instance", import);
}

} // namespace pb::app
