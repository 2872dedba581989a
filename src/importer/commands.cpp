// The import commands: the scan of the other launchers' folders, the
// description of one folder, and the import itself under its progress task.
#include "core/command.hpp"
#include "core/fs.hpp"
#include "importer/importer.hpp"
#include "progress/progress.hpp"

namespace pb::importer {
namespace {

using cmd::Args;
using cmd::Kind;

namespace im = pb::importer;

Result<Json> scan_body(const Args&) {
    Json out = Json::array();
    for (const auto& c : im::import_scan()) out.push_back(im::candidate_to_json(c));
    return out;
}

Result<Json> scan_folder_body(const Args& a) {
    PB_ASSIGN(std::string path, a.text("path"));
    PB_ASSIGN(auto c, im::import_scan_folder(fs::path_from_utf8(path)));
    return im::candidate_to_json(c);
}

Result<std::string> import_body(const Args& a) {
    PB_ASSIGN(auto req, a.record<im::ImportRequest>("request", im::read_import_request));
    PB_ASSIGN(auto imported, run_task("import", "Importing " + req.name,
                                      [&](Progress& p) { return im::import_instance(req, p); }));
    return im::imported_reply_json(imported);
}

} // namespace

void register_commands(cmd::Registry& r) {
    r.add("import_scan", Kind::Sync, scan_body);
    r.add("import_scan_folder", Kind::Sync, scan_folder_body);
    r.add_text("import_instance", Kind::Async, import_body);
}

} // namespace pb::importer
