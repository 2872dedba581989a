// Command bodies of Java installations.
#include "core/command.hpp"
#include "java/detect.hpp"

namespace pb::java {

// detect_java probes every candidate found on this machine and returns the working ones as an
// array; test_java probes the one path argument and fails when that file does not run as Java.
void register_commands(cmd::Registry& r) {
    r.add("detect_java", cmd::Kind::Sync, [](const cmd::Args&) -> Result<Json> {
        Json out = Json::array();
        for (const auto& j : detect_java(java_candidates())) out.push_back(to_json(j));
        return out;
    });
    r.add("test_java", cmd::Kind::Sync, [](const cmd::Args& a) -> Result<Json> {
        PB_ASSIGN(auto path, a.text("path"));
        PB_ASSIGN(auto found, test_java(path));
        return to_json(found);
    });
}

} // namespace pb::java
