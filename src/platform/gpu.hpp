#pragma once
// The "prefer the dedicated graphics card" choice, as the environment of the
// game's process: DRI_PRIME=1 (Mesa's offload to the other GPU, ignored on a
// single-GPU machine), and, only where the NVIDIA driver is loaded, the NVIDIA
// offload variables.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pb::platform {

std::vector<std::pair<std::string, std::string>> dedicated_gpu_env(const std::filesystem::path& proc = "/proc");

} // namespace pb::platform
