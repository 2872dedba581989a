#pragma once
// Finding Java installations and asking them which version they are.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace pb::java {

namespace stdfs = std::filesystem;

struct ProbedVersion {
    std::string version; // as printed between the first pair of double quotes
    uint32_t major = 0;
};

struct JavaInstall {
    std::string path; // as found, not canonicalised
    std::string version;
    uint32_t major = 0;
    std::string source; // "JAVA_HOME", "PATH", "System", "Pebblehorn runtime", "Custom"
};
Json to_json(const JavaInstall& j);

// Reads the version out of what "java -version" printed (stderr then stdout).
std::optional<ProbedVersion> parse_version_output(std::string_view text);

// Runs "{path} -version" directly, killed after the limit.
inline constexpr std::chrono::milliseconds PROBE_LIMIT{10000};
std::optional<ProbedVersion> probe_java(const stdfs::path& path, std::chrono::milliseconds limit = PROBE_LIMIT);

// The major version of a Java executable: from the `release` file of its
// installation (bin/.. after following links), else by running it.
std::optional<uint32_t> major_of(const stdfs::path& java);
// JAVA_VERSION of a `release` file's text, as a major version.
std::optional<uint32_t> release_file_major(std::string_view text);

struct Candidate {
    stdfs::path path;
    std::string source;
};
// Where to look, in order: JAVA_HOME, PATH, the system's JDK folders, the
// launcher's own runtimes.
std::vector<Candidate> java_candidates();
// Probes the candidates (each installation once, in parallel) and lists the
// working ones, highest major first, in found order within one major.
std::vector<JavaInstall> detect_java(const std::vector<Candidate>& candidates);
// The file the player chose, probed as given (source "Custom").
Result<JavaInstall> test_java(const std::string& path);

} // namespace pb::java
