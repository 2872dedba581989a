// A full disk under the data folder: what cannot be saved is told with what
// was being done and where, not by the system's reason alone. The disk is a
// small memory file system mounted at the data folder, and filled, in a user
// namespace of the command runner's own (Linux).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "core/fs.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

#ifndef _WIN32
TEST(FullDisk, WhatCannotBeSavedSaysWhatAndWhere) {
    if (std::system("unshare -Urm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user namespace with its own mounts here";
    TempDir t;
    const auto root = t / "full";
    fs::create_directories(root);
    RunnerOptions runner{root};
    runner.binary = "/usr/bin/unshare";
    runner.extra_args = {"-Urm", "/bin/sh", "-c",
                         "mount -t tmpfs -o size=512k tmpfs \"$0\" && "
                         "mkdir \"$0/instances\" \"$0/meta\" \"$0/cache\" \"$0/backgrounds\" && "
                         "{ cat /dev/zero >\"$0/filler\" 2>/dev/null; exec \"$1\"; }",
                         root.string(), PB_CMD_RUNNER};
    auto r = run_cmd(runner, {Json({{"id", 1}, {"cmd", "add_offline_account"}, {"args", {{"username", "Steve"}}}}),
                              Json({{"id", 2},
                                    {"cmd", "create_instance"},
                                    {"args", {{"name", "Full"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}}}}),
                              Json({{"id", 3}, {"cmd", "list_instances"}})});
    const auto full = os_error(ENOSPC, 0);
    const auto err = [&](int id) { return r.reply(id) ? r.reply(id)->value("err", "") : std::string(); };
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ(err(1), "adding the offline account Steve: saving " + pb::fs::path_to_utf8(root / "accounts.json") +
                          ": " + full)
        << *r.reply(1);
    ASSERT_NE(r.reply(2), nullptr) << r.stderr_text;
    const std::string creating = "creating the instance \"Full\" in " + pb::fs::path_to_utf8(root / "instances") + ": ";
    EXPECT_TRUE(err(2).starts_with(creating)) << *r.reply(2);
    EXPECT_TRUE(err(2).ends_with(full)) << *r.reply(2);
    ASSERT_NE(r.reply(3), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(3))["ok"], Json::array()) << *r.reply(3);
}
#endif
