#include "helpers.hpp"

#include <cstdlib>

namespace itest {

const fs::path& unit_home() {
    static pbtest::TempDir dir;
    static const bool once = [] {
        ::setenv("PEBBLEHORN_HOME", dir.path().c_str(), 1);
        fs::create_directories(dir.path() / "instances");
        return true;
    }();
    (void)once;
    return dir.path();
}

} // namespace itest
