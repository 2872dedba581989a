#pragma once
// Mojang's builds of the Java runtime, installed under the data root.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "platform/os_constants.hpp"

namespace pb {
class Progress;
}

namespace pb::java {

namespace stdfs = std::filesystem;

inline constexpr const char* RUNTIME_LIST_URL =
    "https://launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
inline constexpr const char* COMPLETE_MARKER = ".pebblehorn-complete";

stdfs::path runtimes_dir();
// The Java executable of a runtime folder ("bin/java" here).
stdfs::path java_exe_in(const stdfs::path& folder, const platform::OsConstants& os = platform::host_os());

// The runtime `component` lies complete under runtimes_dir: its folder holds
// the marker of a finished install and its Java executable.
bool runtime_installed(std::string_view component);

// Makes sure the runtime `component` lies complete under runtimes_dir and
// returns its Java executable. With force, the list and the manifest are
// fetched again and every file is verified by its hash.
Result<stdfs::path> ensure_runtime(std::string_view component, Progress& reporter, bool force);

} // namespace pb::java
