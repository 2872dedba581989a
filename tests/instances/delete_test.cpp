// delete_instance.
#include <future>

#include "helpers.hpp"
#include "instances/instance.hpp"
#include "instances/commands.hpp"
#include "launch/running.hpp"

using namespace itest;
using pbtest::TempDir;

TEST(DeleteInstance, MovesTheFolderAwayAndAnnounces) {
    TempDir home;
    write_instance(home, "a");
    write_instance(home, "b");
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "delete_instance", Json({{"id", "a"}}))});
    EXPECT_TRUE(run.reply(1)->at("ok").is_null());
    EXPECT_FALSE(fs::exists(instance_dir(home, "a")));
    EXPECT_TRUE(fs::exists(instance_dir(home, "b")));
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"a"});
}

TEST(DeleteInstance, RefusedWhileTheGameRuns) {
    auto home = itest::unit_home();
    auto inst = pb::instances::create("Running", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(inst);
    pb::launch::running_insert(inst->id, nullptr); // an entry without a process is enough here
    auto r = pb::instances::delete_instance(inst->id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Close the game before deleting this instance");
    EXPECT_TRUE(fs::exists(home / "instances" / inst->id / "instance.json"));
    // The folder is found by the trimmed id, so the check uses it too.
    auto padded = pb::instances::delete_instance(" " + inst->id + " ");
    ASSERT_FALSE(padded);
    EXPECT_EQ(padded.error().to_string(), "Close the game before deleting this instance");
    EXPECT_TRUE(fs::exists(home / "instances" / inst->id / "instance.json"));
    pb::launch::running_remove(inst->id);
    EXPECT_TRUE(pb::instances::delete_instance(inst->id));
    EXPECT_FALSE(fs::exists(home / "instances" / inst->id));
}

TEST(DeleteInstance, WaitsForAChangeUnderWayOnTheSameInstance) {
    auto home = itest::unit_home();
    auto inst = pb::instances::create("Busy", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(inst);
    std::future<pb::Result<Json>> deletion;
    {
        auto held = pb::instances::lock(inst->id); // a rescan or install between its load and save
        deletion = std::async(std::launch::async, [&] { return pb::instances::delete_instance(inst->id); });
        EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        EXPECT_TRUE(pb::instances::save(*inst)); // that save lands in the folder still in place
    }
    ASSERT_TRUE(deletion.get());
    EXPECT_FALSE(fs::exists(home / "instances" / inst->id));
}
