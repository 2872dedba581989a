#include <gtest/gtest.h>

#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

// A runner that ends at start-up, before it reads its input, is an ordinary
// result for the test: its status and message, not a broken pipe.
TEST(CommandRunner, ARunnerThatEndsBeforeReadingItsInputIsReported) {
    TempDir home;
    write_file(home / "meta", ""); // setup fails: "meta" cannot be made
    std::vector<Json> many(20000, Json({{"id", 1}, {"cmd", "get_settings"}})); // more than a pipe holds
    auto r = run_cmd({home.path()}, many);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text.rfind("Failed to setup app: ", 0), 0u) << r.stderr_text;
    EXPECT_EQ(r.reply(1), nullptr);
}
