/*
 * Keeps one temporary data root per process in static locals, setting PEBBLEHORN_HOME and creating
 * its instances folder on the first call only.
 */
#include "helpers.hpp"
#include "support/testing.hpp"

#include <cstdlib>

namespace itest {

const fs::path& unit_home() {
    static pbtest::TempDir dir;
    // A static's initializer runs once, so later calls reuse the folder without setting the
    // variable again.
    static const bool once = [] {
        pbtest::set_env("PEBBLEHORN_HOME", dir.path());
        fs::create_directories(dir.path() / "instances");
        return true;
    }();
    (void)once;
    return dir.path();
}

} // namespace itest
