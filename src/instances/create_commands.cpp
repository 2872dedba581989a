// create_instance, quick_start_client and client_versions.
#include "instances/commands.hpp"

namespace pb::instances {
Json client_versions() {
    Json out = Json::array();
    for (auto v : CLIENT_VERSIONS) out.push_back(std::string(v));
    return out;
}

} // namespace pb::instances
