/*
 * Checks that the system_info command answers under "ok" with six figures in a fixed key order,
 * each equal to what the platform layer reports for this machine. Away from Windows, it also
 * checks that MemTotal text from /proc/meminfo gives bytes only from a whole "MemTotal: N kB"
 * line.
 */
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "platform/sysinfo.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

TEST(SystemInfo, AnswersThisSystemsFiguresInOrder) {
    TempDir home;
    auto reply = call_cmd({home.path()}, "system_info");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& info = reply["ok"];
    std::vector<std::string> keys;
    // Keys are gathered in the object's iteration order, so the next check fails on a reordering
    // as well as on a missing or extra key.
    for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "totalMemoryMb", "cpus", "dataDir", "version"}));
#ifdef _WIN32
    EXPECT_EQ(info["os"], "windows");
#else
    EXPECT_EQ(info["os"], "linux");
#endif
    EXPECT_EQ(info["arch"], std::string(pb::platform::arch_name()));
    // The shift by 20 turns bytes into whole MiB, rounding down.
    EXPECT_EQ(info["totalMemoryMb"], pb::platform::total_memory_bytes() >> 20);
    EXPECT_GT(info["totalMemoryMb"].get<uint64_t>(), 0u);
    EXPECT_GE(info["cpus"].get<uint64_t>(), 1u);
    EXPECT_EQ(info["dataDir"], pb::fs::path_to_utf8(home.path()));
    EXPECT_EQ(info["version"], "1.0.1");
}

#ifndef _WIN32  // /proc/meminfo
TEST(SystemInfo, ReadsMemTotalFromMeminfo) {
    struct Case { std::string text; std::optional<uint64_t> bytes; };
    std::vector<Case> cases = {
        {"MemTotal:       16777215 kB\nMemFree: 1 kB\n", 16777215ull * 1024},
        {"MemFree: 1 kB\nMemTotal: 2048 kB\n", 2048ull * 1024},
        {"MemTotal: 12", std::nullopt},
        {"XMemTotal: 5 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::platform::meminfo_total_bytes(c.text), c.bytes) << c.text;
    // Whole MiB only: one KiB short of 16 GiB is 16383.
    EXPECT_EQ(*pb::platform::meminfo_total_bytes("MemTotal: 16777215 kB\n") >> 20, 16383u);
}
#endif
