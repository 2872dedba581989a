/*
 * Writes an install summary as a JSON object of its three string lists.
 */
#include "modrinth/summary.hpp"

namespace pb::modrinth {

Json to_json(const InstallSummary& s) {
    Json out = Json::object();
    out["installed"] = s.installed;
    out["skipped"] = s.skipped;
    out["warnings"] = s.warnings;
    return out;
}

} // namespace pb::modrinth
