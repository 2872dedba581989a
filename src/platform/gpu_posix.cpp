/*
 * Builds the Linux environment that asks for the dedicated GPU: DRI_PRIME always, plus the NVIDIA
 * offload variables when `proc` shows the NVIDIA driver loaded.
 */
#include "platform/gpu.hpp"

namespace pb::platform {

std::vector<std::pair<std::string, std::string>> dedicated_gpu_env(const std::filesystem::path& proc) {
    std::vector<std::pair<std::string, std::string>> env = {{"DRI_PRIME", "1"}};
    std::error_code ec;
    // With the error_code overload, an unreadable `proc` counts as no NVIDIA driver instead of
    // throwing.
    if (std::filesystem::exists(proc / "driver" / "nvidia", ec)) {
        env.emplace_back("__NV_PRIME_RENDER_OFFLOAD", "1");
        env.emplace_back("__GLX_VENDOR_LIBRARY_NAME", "nvidia");
    }
    return env;
}

} // namespace pb::platform

namespace pb::platform {

// The Java path is unused; the real /proc is always checked.
Result<std::vector<std::pair<std::string, std::string>>> prefer_dedicated_gpu(const std::filesystem::path&) {
    return dedicated_gpu_env();
}

} // namespace pb::platform
