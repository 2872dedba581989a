#pragma once
// The window program's command line, the same on both systems:
//
//   pebblehorn [--automation [--ca FILE] [--connect-to ...]... [--update-key FILE]]
//
// --automation is the test mode: on Linux WebKitWebDriver may drive the
// window; on both systems a failure to start is written to standard error
// only, never shown in a message box, so a test is never held by one. The
// test routing options (app/test_options.hpp) are accepted only together
// with it, so a normal start always trusts the system's roots and the
// built-in update key.
#include <string>
#include <vector>

#include "app/test_options.hpp"

namespace pb::host {

struct StartOptions {
    bool automation = false;
    app::TestOptions test;
};

// Reads the arguments after the program's name and installs the test
// options. 0 when the program may start, else the exit code, after the reason
// (and the usage) went to standard error.
int read_start_options(const std::vector<std::string>& args, StartOptions& out);

} // namespace pb::host
