// What a running process uses, as the platform layer reads it.
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "platform/sysinfo.hpp"

using namespace pb::platform;

// With 4096-byte pages, 2048 resident pages make 8 MiB. User plus system time of 250 + 50 ticks at
// 100 ticks a second is 3 s. A start of 1000 ticks is 10 s, which fits an age of 20 s less 10 s.
TEST(ProcessUsage, StatTextTable) {
    // Fields 3 to 24 of the file: state ... utime 250, stime 50 ... starttime 1000, vsize, rss.
    const std::string tail = " S 1 1 1 0 -1 0 0 0 0 0 250 50 0 0 20 0 1 0 1000 99999 ";
    struct Case {
        std::string name, stat;
        std::optional<ProcessUsage> want;
    };
    const Case cases[] = {
        {"plain", "1234 (java)" + tail + "2048 18446744073709551615 1\n", ProcessUsage{8u << 20, 3000000000, 10000000000}},
        {"a name with spaces and parentheses", "1234 (a) (b c)" + tail + "2048\n", ProcessUsage{8u << 20, 3000000000, 10000000000}},
        {"negative resident pages count as none", "1234 (java)" + tail + "-5", ProcessUsage{0, 3000000000, 10000000000}},
        {"too few fields", "1234 (java)" + tail, std::nullopt},
        {"no name", "1234 java" + tail + "2048", std::nullopt},
        {"not a number", "1234 (java) S 1 1 1 0 -1 0 0 0 0 0 x 50 0 0 20 0 1 0 1000 99999 2048", std::nullopt},
    };
    for (const auto& c : cases) {
        auto u = usage_from_proc_stat(c.stat, 4096, 100, 20);
        ASSERT_EQ(u.has_value(), c.want.has_value()) << c.name;
        if (!u) continue;
        EXPECT_EQ(u->resident_bytes, c.want->resident_bytes) << c.name;
        EXPECT_EQ(u->cpu_time_ns, c.want->cpu_time_ns) << c.name;
        EXPECT_EQ(u->age_ns, c.want->age_ns) << c.name;
    }
    // A clock rate of 0 cannot turn ticks into time, so no figures are given.
    EXPECT_FALSE(usage_from_proc_stat("1234 (java)" + tail + "2048", 4096, 0, 20)); // no clock: no figures
}

TEST(ProcessUsage, ThisProcessAndOneThatIsNotThere) {
    auto self = process_usage(static_cast<int>(::getpid()));
    ASSERT_TRUE(self);
    // Any running test process holds more than 1 MiB resident.
    EXPECT_GT(self->resident_bytes, 1u << 20);
    EXPECT_LT(self->age_ns, uint64_t{3600} * 1000000000); // started within the hour
    // No process has pid INT_MAX, so reading its stat file fails.
    EXPECT_FALSE(process_usage(INT_MAX));
}
