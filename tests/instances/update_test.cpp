// update_instance: which fields come from the argument and which stay stored.
#include "helpers.hpp"

using namespace itest;
using pbtest::TempDir;

namespace {

Json base_record(const TempDir& home) {
    write_instance(home, "a", Json({{"loaderVersion", "0.16.0"}, {"versionId", "fabric-loader-0.16.0-1.21.1"},
                                    {"playTimeSecs", 50}, {"perfDone", true}}));
    return stored(home, "a");
}

} // namespace

TEST(UpdateInstance, FieldRules) {
    TempDir home;
    auto arg = base_record(home);
    arg["name"] = "  New name ";
    arg["memoryMb"] = 256;
    arg["javaPath"] = "   ";
    arg["jvmArgs"] = " -Xss2m ";
    arg["width"] = 319;
    arg["height"] = 240;
    arg["pebblehornMod"] = false;
    arg["uiPack"] = true;
    arg["brindlePack"] = true;
    arg["playTimeSecs"] = 9999;
    arg["perfDone"] = false;
    arg["content"] = Json::array({{{"kind", "mod"}, {"filename", "x.jar"}, {"title", "x"}}});
    arg["created"] = 1;
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "update_instance", Json({{"instance", arg}}))});
    const Json& r = run.reply(1)->at("ok");
    EXPECT_EQ(r, stored(home, "a"));
    EXPECT_EQ(r["name"], "New name");
    EXPECT_EQ(r["memoryMb"], 512);
    EXPECT_TRUE(r["javaPath"].is_null());
    EXPECT_EQ(r["jvmArgs"], " -Xss2m ");
    EXPECT_TRUE(r["width"].is_null());
    EXPECT_EQ(r["height"], 240);
    EXPECT_EQ(r["pebblehornMod"], false);
    EXPECT_EQ(r["uiPack"], true);
    EXPECT_EQ(r["brindlePack"], true);
    EXPECT_EQ(r["playTimeSecs"], 50);
    EXPECT_EQ(r["perfDone"], true);
    EXPECT_EQ(r["content"], Json::array());
    EXPECT_EQ(r["created"], 1000);
    EXPECT_EQ(r["versionId"], "fabric-loader-0.16.0-1.21.1");
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"a"});
}

TEST(UpdateInstance, GameChangesClearTheInstalledVersion) {
    struct Case {
        Json changes;
        Json loader_version;
        bool version_kept;
    } cases[] = {
        {Json({{"javaPath", " /usr/bin/java "}}), "0.16.0", true},
        {Json({{"loaderVersion", ""}}), nullptr, false},
        {Json({{"gameVersion", "1.21.4"}}), "0.16.0", false},
        {Json({{"loader", "quilt"}, {"loaderVersion", nullptr}}), nullptr, false},
    };
    for (const auto& c : cases) {
        TempDir home;
        auto arg = base_record(home);
        for (auto& [k, v] : c.changes.items()) arg[k] = v;
        auto r = ok(home, "update_instance", Json({{"instance", arg}}));
        EXPECT_EQ(r["loaderVersion"], c.loader_version) << c.changes.dump();
        EXPECT_EQ(r["versionId"].is_string(), c.version_kept) << c.changes.dump();
        if (c.changes.contains("javaPath")) EXPECT_EQ(r["javaPath"], " /usr/bin/java ");
    }
}

TEST(UpdateInstance, UnknownStoredLoaderIsKeptWhenUnchanged) {
    TempDir home;
    write_instance(home, "a", Json({{"loader", "liteloader"}, {"versionId", "v"}}));
    auto arg = stored(home, "a");
    arg["memoryMb"] = 4096;
    auto r = ok(home, "update_instance", Json({{"instance", arg}}));
    EXPECT_EQ(r["loader"], "liteloader");
    EXPECT_EQ(r["versionId"], "v");
}

TEST(UpdateInstance, RefusalsLeaveTheFile) {
    struct Case {
        Json changes;
        std::string error;
    } cases[] = {
        {Json({{"loader", "Fabric"}}), "unknown loader"},
        {Json({{"name", " "}}), "Instance name must be 1-64 characters"},
        {Json({{"gameVersion", "../1.21"}}), "Invalid Minecraft version"},
        {Json({{"gameVersion", "1.21:1"}}), "Invalid Minecraft version: unsafe file name rejected: 1.21:1"},
        {Json({{"loaderVersion", "a\\b"}}), "Invalid loader version: unsafe file name rejected: a\\b"},
        {Json({{"id", "missing"}}), ""},
    };
    for (const auto& c : cases) {
        TempDir home;
        auto arg = base_record(home);
        auto before = pbtest::read_file(instance_dir(home, "a") / "instance.json");
        for (auto& [k, v] : c.changes.items()) arg[k] = v;
        auto e = err(home, "update_instance", Json({{"instance", arg}}));
        if (!c.error.empty()) EXPECT_EQ(e, c.error);
        else EXPECT_EQ(e.rfind("instance missing not found: reading ", 0), 0u) << e;
        EXPECT_EQ(pbtest::read_file(instance_dir(home, "a") / "instance.json"), before);
    }
}

TEST(UpdateInstance, ArgumentIsReadAsAWholeRecord) {
    TempDir home;
    auto arg = base_record(home);
    arg.erase("memoryMb");
    EXPECT_EQ(err(home, "update_instance", Json({{"instance", arg}})),
              "invalid args `instance` for command `update_instance`: missing field `memoryMb`");
}
