#include "launch/prepare.hpp"

namespace pb::launch {

Result<PreparedLaunch> prepare_instance(Instance&, Progress&, bool) {
    return Error("The install pipeline is not available yet");
}

} // namespace pb::launch
