#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/fs.hpp"
#include "support/testing.hpp"

using pbtest::TempDir;

TEST(ReadFile, ReadsRegularFilesAndRefusesFifosAndFoldersWithoutBlocking) {
    TempDir dir;
    pbtest::write_file(dir / "a.json", "{\"x\":1}");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    std::filesystem::create_directory(dir / "folder");

    auto ok = pb::fs::read_file(dir / "a.json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "{\"x\":1}");
    struct Case { const char* name; const char* error; };
    for (const auto& c : {Case{"fifo", "not a regular file"}, Case{"folder", "Is a directory (os error 21)"}}) {
        auto r = pb::fs::read_file(dir / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
    EXPECT_EQ(pb::fs::read_file(dir / "missing").error().to_string(), "No such file or directory (os error 2)");
}

TEST(ReadFile, AFifoInPlaceOfAnInstanceRecordDoesNotHoldTheListing) {
    TempDir home;
    std::filesystem::create_directories(home / "instances/z");
    ::mkfifo((home / "instances/z/instance.json").c_str(), 0644);
    auto reply = pbtest::call_cmd({home.path()}, "list_instances");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"], pb::Json::array());
}
