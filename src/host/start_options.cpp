/*
 * Turns the arguments into StartOptions and hands every argument other than --automation to the
 * test-option reader. Test options given without --automation are refused; otherwise they are
 * installed. The result is 0 to start, or exit code 2 after the reason has gone to standard error.
 */
#include "host/start_options.hpp"

#include <cstdio>

namespace pb::host {
namespace {

// The test options' own usage text is inserted into the first line. Returning 2 lets callers
// return usage() as the exit code directly.
int usage() {
    std::fprintf(stderr,
                 "usage: pebblehorn [--automation %s]\n"
                 "  --automation  test mode: the window may be driven by WebDriver (Linux), and a failure\n"
                 "                to start goes to standard error instead of a message box\n"
                 "  --ca FILE, --connect-to HOST:PORT:ADDR:PORT, --update-key FILE\n"
                 "                test routing (a CA in place of the system roots, host redirection,\n"
                 "                the update key); accepted only with --automation\n",
                 app::kTestOptionsUsage);
    return 2;
}

} // namespace

int read_start_options(const std::vector<std::string>& args, StartOptions& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--automation") out.automation = true;
        else if (!app::take_test_option(i, args, out.test)) return usage();
    }
    if (out.test.any() && !out.automation) {
        std::fputs("--ca, --connect-to and --update-key are test options: they need --automation\n", stderr);
        return usage();
    }
    // Installing happens only after the automation check, so a rejected command line installs
    // nothing.
    if (auto st = app::apply_test_options(out.test); !st) {
        std::fprintf(stderr, "%s\n", st.error().to_string().c_str());
        return 2;
    }
    return 0;
}

} // namespace pb::host
