#pragma once
// The Windows update installer: a small program that carries the program
// files it installs (built around them by cmake/windows_setup.cmake). How it
// is called and what it answers: platform/setup_contract.hpp.
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setup_contract.hpp"

namespace pb::winsetup {

struct PayloadFile {
    std::string_view name;  // the file's name in the program's folder
    std::string_view bytes;
};

// Runs the installer with its arguments (UTF-8, without its own name): waits
// for the process being updated, writes `files` into the folder (the first is
// the program started again) and restarts it when asked. Every step and every
// failure is one line given to `say`. Answers the exit code (SetupExit).
int run(const std::vector<std::string>& args, std::span<const PayloadFile> files,
        const std::function<void(const std::string&)>& say,
        std::chrono::milliseconds wait_bound = platform::setup::kWaitBound);

} // namespace pb::winsetup
