// Creating instances through the runner: names, ids, memory, checks, the client edition.
#include <set>
#include <thread>

#include "helpers.hpp"
#include "core/fs.hpp"
#include "instances/instance.hpp"

using namespace itest;
using pbtest::TempDir;

namespace {
Json create_args(const std::string& name, const std::string& version = "1.21.1", const std::string& loader = "fabric") {
    return Json({{"name", name}, {"gameVersion", version}, {"loader", loader}});
}
} // namespace

TEST(CreateInstance, NamesBecomeIds) {
    struct Case {
        std::string name, stored_name, id;
    } cases[] = {
        {"  My  World!! ", "My  World!!", "my-world"},
        {"!!!", "!!!", "instance"},
        {"\u00dcn\u00efcode", "\u00dcn\u00efcode", "n-code"},
        {"\u00e9\u00e8", "\u00e9\u00e8", "instance-2"},
        {std::string(39, 'a') + " b" + std::string(20, 'c'), std::string(39, 'a') + " b" + std::string(20, 'c'),
         std::string(39, 'a') + "-"},
    };
    TempDir home;
    std::vector<Json> calls;
    for (size_t i = 0; i < std::size(cases); ++i) calls.push_back(invocation(int(i), "create_instance", create_args(cases[i].name)));
    auto run = pbtest::run_cmd({home.path()}, calls);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Json& inst = run.reply(int(i))->at("ok");
        EXPECT_EQ(inst["name"], cases[i].stored_name);
        EXPECT_EQ(inst["id"], cases[i].id) << cases[i].name;
        EXPECT_EQ(stored(home, cases[i].id), inst);
    }
    // One change event per creation, naming the new id.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(changed_before_reply(run, int(i)), Ids{cases[i].id});
}

TEST(CreateInstance, TakenIdsGetCounters) {
    TempDir home;
    // (Not empty: an empty folder is a claim an interrupted copy left, which
    // the start-up sweep removes.)
    pbtest::write_file(home / "instances/instance/notes.txt", "a folder without instance.json");
    pbtest::write_file(home / "instances/instance-2", "a file counts as taken too");
    EXPECT_EQ(ok(home, "create_instance", create_args("!!!"))["id"], "instance-3");
}

TEST(CreateInstance, NameLengthCountsCharacters) {
    TempDir home;
    std::string e64;
    for (int i = 0; i < 64; ++i) e64 += "\u00e9";
    EXPECT_EQ(ok(home, "create_instance", create_args(e64))["name"], e64);
    EXPECT_EQ(err(home, "create_instance", create_args(e64 + "x")), "Instance name must be 1-64 characters");
    EXPECT_EQ(err(home, "create_instance", create_args("   ")), "Instance name must be 1-64 characters");
}

TEST(CreateInstance, RecordValuesAndGameFolders) {
    TempDir home;
    auto inst = ok(home, "create_instance",
                   Json({{"name", "A"}, {"gameVersion", " 1.21.4 "}, {"loader", "quilt"}, {"loaderVersion", "0.26.0"},
                         {"memoryMb", 100}}));
    EXPECT_EQ(inst["gameVersion"], " 1.21.4 ");
    EXPECT_EQ(inst["loaderVersion"], "0.26.0");
    EXPECT_EQ(inst["memoryMb"], 512);
    EXPECT_EQ(inst["pebblehornMod"], true);
    EXPECT_TRUE(inst["uiPack"].is_null());
    EXPECT_NEAR(inst["created"].get<double>(), double(pb::fs::unix_now()), 5);
    for (const char* sub : {"mods", "resourcepacks", "shaderpacks", "saves", "screenshots", "config"})
        EXPECT_TRUE(fs::is_directory(game_dir(home, "a") / sub)) << sub;

    auto big = ok(home, "create_instance", Json({{"name", "B"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"},
                                                 {"loaderVersion", ""}, {"memoryMb", 100000}}));
    EXPECT_EQ(big["memoryMb"], 65536);
    EXPECT_TRUE(big["loaderVersion"].is_null());
}

TEST(CreateInstance, MemoryDefaultsToTheSetting) {
    TempDir home;
    pbtest::write_file(home / "settings.json", R"({"defaultMemoryMb": 3072})");
    EXPECT_EQ(ok(home, "create_instance", create_args("A"))["memoryMb"], 3072);
}

TEST(CreateInstance, ChecksRunInOrderAndCreateNothing) {
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {create_args("", "1.21/4", "Fabric"), "Instance name must be 1-64 characters"},
        {create_args("A", "1.21/4", "Fabric"), "Unknown mod loader Fabric"},
        {create_args("A", "1.21/4"), "Invalid Minecraft version"},
        {create_args("A", "1.21\\4"), "Invalid Minecraft version"},
        {create_args("A", "   "), "Invalid Minecraft version"},
        {create_args("A", "1.21:4"), "Invalid Minecraft version: unsafe file name rejected: 1.21:4"},
        {Json({{"name", "A"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}, {"loaderVersion", "a/b"}}),
         "Invalid loader version: unsafe file name rejected: a/b"},
        {Json({{"name", "A"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}, {"loaderVersion", "  "}}),
         "Invalid loader version: unsafe file name rejected:   "},
        {create_args("A", "1.20.1", "pebblehorn"),
         "Pebblehorn supports Minecraft 26.3, 26.2, 26.1.2, 26.1.1, 26.1, 1.21.11 right now"},
        {create_args("A", "", "pebblehorn"),
         "Pebblehorn supports Minecraft 26.3, 26.2, 26.1.2, 26.1.1, 26.1, 1.21.11 right now"},
        {Json({{"name", "A"}, {"gameVersion", "1"}, {"loader", "fabric"}, {"memoryMb", -1}}),
         "invalid args `memoryMb` for command `create_instance`: invalid value: integer `-1`, expected u32"},
    };
    TempDir home;
    for (const auto& c : cases) EXPECT_EQ(err(home, "create_instance", c.args), c.error) << c.args.dump();
    EXPECT_TRUE(fs::is_empty(home / "instances"));
}

TEST(CreateInstance, ClientEdition) {
    TempDir home;
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "create_instance", create_args("", "26.2", "pebblehorn")),
                                               invocation(2, "create_instance", create_args(" Mine ", "26.1", "pebblehorn")),
                                               invocation(3, "create_instance", create_args(std::string(65, 'x'), "26.3", "pebblehorn"))});
    const Json& a = run.reply(1)->at("ok");
    EXPECT_EQ(a["name"], "Pebblehorn 26.2");
    EXPECT_EQ(a["id"], "pebblehorn-26-2");
    EXPECT_EQ(a["loader"], "fabric");
    EXPECT_EQ(a["gameVersion"], "26.2");
    EXPECT_EQ(a["clientEdition"], true);
    EXPECT_EQ(a["pebblehornMod"], true);
    EXPECT_EQ(run.reply(2)->at("ok")["name"], "Mine");
    EXPECT_EQ(stored(home, "pebblehorn-26-1")["name"], "Mine");
    // A bad name fails after the instance was made under its default name.
    EXPECT_EQ(run.reply(3)->at("err"), "Instance name must be 1-64 characters");
    EXPECT_EQ(stored(home, "pebblehorn-26-3")["name"], "Pebblehorn 26.3");
    // Each call announces its own instance before it answers, the refused name too.
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"pebblehorn-26-2"});
    EXPECT_EQ(changed_before_reply(run, 2), Ids{"pebblehorn-26-1"});
    EXPECT_EQ(changed_before_reply(run, 3), Ids{"pebblehorn-26-3"});
}

TEST(CreateInstance, QuickStartMakesOneClientInstanceAndReusesIt) {
    TempDir home;
    ok(home, "create_instance", create_args("Plain"));
    auto first = ok(home, "quick_start_client");
    EXPECT_EQ(first["name"], "Pebblehorn 26.3");
    EXPECT_EQ(first["clientEdition"], true);
    EXPECT_EQ(ok(home, "quick_start_client"), first);
    EXPECT_EQ(ok(home, "client_versions"), Json({"26.3", "26.2", "26.1.2", "26.1.1", "26.1", "1.21.11"}));
}

TEST(CreateInstance, ConcurrentCreationsNeverShareAnId) {
    itest::unit_home();
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            auto inst = pb::instances::create("Race", "1.21.1", "vanilla", std::nullopt, 1024);
            ids[i] = inst ? inst->id : inst.error().to_string();
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    EXPECT_TRUE(distinct.count("race") && distinct.count("race-8")) << ::testing::PrintToString(ids);
}
