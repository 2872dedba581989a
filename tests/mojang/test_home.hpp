#pragma once
// One data root per test program: PEBBLEHORN_HOME is read once per process,
// so it is set before anything asks for it and removed at exit.
#include <cstdlib>
#include <filesystem>
#include <string>
#include "core/fs.hpp"
#include "support/testing.hpp"

namespace pbtest {

inline const std::filesystem::path& test_home() {
    // Never destroyed: the exit handler runs after static destructors that
    // were registered later, and must still see the path.
    static const std::filesystem::path* home = [] {
        auto* p = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("pb-game-test-" + std::to_string(pb::fs::process_id())));
        std::filesystem::create_directories(*p);
        set_env("PEBBLEHORN_HOME", *p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(test_home(), ec);
        });
        return p;
    }();
    return *home;
}

} // namespace pbtest
