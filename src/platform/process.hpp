#pragma once
// Running a short-lived helper program and collecting what it prints. The
// program is started directly (posix_spawn, no shell) in a session of its
// own, with standard input closed, and is killed when it outlives its limit.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace pb::platform {

struct Captured {
    std::string out;
    std::string err;
    int exit_code = -1;     // -1 when it did not exit normally
    bool timed_out = false; // killed after the time limit
};

// Fails only when the program cannot be started (the system error).
// Output beyond max_bytes per stream is dropped.
Result<Captured> run_captured(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit, size_t max_bytes = 1u << 20);

} // namespace pb::platform
