#pragma once
// The "prefer the dedicated graphics card" choice. On Linux it is the
// environment of the game's process: DRI_PRIME=1 (Mesa's offload to the other GPU, ignored on a
// single-GPU machine), and, only where the NVIDIA driver is loaded, the NVIDIA
// offload variables.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace pb::platform {

// Asks for the dedicated graphics card for a game run with `java`. Linux: the
// environment above, for the game's process. Windows: the per-application
// DirectX preference in the current user's registry (a REG_SZ value named
// after the executable's path, "GpuPreference=2;", and one for the javaw.exe
// beside it when there is one); no environment.
Result<std::vector<std::pair<std::string, std::string>>> prefer_dedicated_gpu(const std::filesystem::path& java);

#ifdef _WIN32
// Stores `text` as the REG_SZ value `name` of the current user's key `key`
// (created when missing).
Status set_registry_string(const std::string& key, const std::string& name, const std::string& text);
#endif

std::vector<std::pair<std::string, std::string>> dedicated_gpu_env(const std::filesystem::path& proc = "/proc");

} // namespace pb::platform
