// The command of the application itself: system information.
#include "app/register.hpp"
#include "app/version.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"
#include "platform/sysinfo.hpp"

namespace pb::app {
namespace {

// The shift by 20 divides the byte count by 1,048,576 and rounds down. For example, 17,179,869,184
// bytes gives 16384.
Json system_info() {
    Json j = Json::object();
    j["os"] = std::string(platform::os_name());
    j["arch"] = std::string(platform::arch_name());
    j["totalMemoryMb"] = platform::total_memory_bytes() >> 20;
    j["cpus"] = platform::available_cpus();
    j["dataDir"] = fs::path_to_utf8(data_root());
    j["version"] = std::string(version());
    return j;
}

} // namespace

void register_commands(cmd::Registry& r) {
    // Sync: runs on the dispatching thread. The arguments are not read.
    r.add("system_info", cmd::Kind::Sync, [](const cmd::Args&) -> Result<Json> { return system_info(); });
}

} // namespace pb::app
