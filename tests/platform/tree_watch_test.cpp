/*
 * Tests that `TreeWatch` reports changed paths relative to its root, following only folders its
 * policy allows. It also picks up folders made after it opened, including what they already hold.
 * After `stop`, no wait blocks, and opening a missing root fails with the system's error text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/tree_watch.hpp"
#include "support/testing.hpp"

using pb::platform::TreeWatch;
using namespace std::chrono_literals;

namespace {

// Everything reported until the watch has been quiet for a while.
std::vector<std::string> drain(TreeWatch& w) {
    std::vector<std::string> out;
    for (;;) {
        // Stops at the first 400 ms window with no changes or at a failed wait, so everything
        // gathered arrives within a quiet gap of that length.
        auto changes = w.wait(400ms);
        if (!changes || changes->empty()) return out;
        for (const auto& p : *changes) out.push_back(p.string());
    }
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

} // namespace

TEST(TreeWatch, FollowsTheFoldersThePolicyNamesAndStops) {
    pbtest::TempDir dir;
    std::filesystem::create_directories(dir / "kept/inner");
    std::filesystem::create_directories(dir / "skipped");
    auto w = TreeWatch::open(dir.path(), [](const std::filesystem::path& rel) {
        // The policy sees each folder's path relative to the root, and only ones whose first part
        // is "skipped" are left unwatched. An empty path, the root itself, is watched.
        return rel.begin() != rel.end() && *rel.begin() == "skipped" ? TreeWatch::Watch::No : TreeWatch::Watch::All;
    });
    ASSERT_TRUE(w) << w.error().to_string();
    // An empty list here shows that a quiet wait returns no changes rather than an error.
    EXPECT_EQ((*w)->wait(50ms), std::vector<std::filesystem::path>{}); // nothing happened yet

    pbtest::write_file(dir / "kept/inner/a.txt", "x");
    pbtest::write_file(dir / "skipped/b.txt", "x");
    // A folder made later is watched too, and what it already holds is reported.
    std::filesystem::create_directories(dir / "later/deep");
    pbtest::write_file(dir / "later/deep/c.txt", "x");
    auto seen = drain(**w);
    EXPECT_TRUE(has(seen, "kept/inner/a.txt"));
    EXPECT_FALSE(has(seen, "skipped/b.txt"));
    // The new folder itself is reported, and so is the file made inside its subfolder before it
    // could be watched.
    EXPECT_TRUE(has(seen, "later"));
    EXPECT_TRUE(has(seen, "later/deep/c.txt"));

    (*w)->stop();
    // With no time limit given, a wait after `stop` fails at once instead of blocking.
    EXPECT_FALSE((*w)->wait(std::nullopt)); // stopped: no wait blocks any more
    auto missing = TreeWatch::open(dir / "missing");
    ASSERT_FALSE(missing);
    // The error carries the system's own message for the missing folder.
    EXPECT_NE(missing.error().to_string().find("No such file or directory"), std::string::npos);
}
