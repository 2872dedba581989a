// Creating instances through the runner: names, ids, memory, checks, the client edition.
#include <cstdlib>
#include <set>
#include <thread>

#include "helpers.hpp"
#include "core/fs.hpp"
#include "core/kill_point.hpp"
#include "instances/instance.hpp"
#include "paths/scraps.hpp"
#include "support/runner_session.hpp"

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

// Any entry of the name takes an id: a file, a folder without instance.json,
// an empty folder (never removed behind the player's back).
TEST(CreateInstance, TakenIdsGetCounters) {
    struct Case {
        std::vector<std::string> folders, files;
        std::string id;
    } cases[] = {
        {{"instance"}, {}, "instance-2"},
        {{"instance"}, {"instance-2"}, "instance-3"},
        {{"instance/.minecraft/mods", "instance-2"}, {"instance-3/notes.txt"}, "instance-4"},
    };
    for (const auto& c : cases) {
        TempDir home;
        for (const auto& f : c.folders) fs::create_directories(home / "instances" / f);
        for (const auto& f : c.files) pbtest::write_file(home / "instances" / f, "the player's");
        EXPECT_EQ(ok(home, "create_instance", create_args("!!!"))["id"], c.id);
        for (const auto& f : c.folders) EXPECT_TRUE(fs::is_directory(home / "instances" / f)) << f;
        for (const auto& f : c.files) EXPECT_EQ(pbtest::read_file(home / "instances" / f), "the player's") << f;
    }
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

// A client-edition instance is written whole before it is listed: a runner cut
// off right after the instance appears leaves it complete (its edition and the
// player's name), never a plain instance or one under the default name.
TEST(CreateInstance, AClientEditionCutOffOnceListedIsWhole) {
    struct Case {
        std::string cmd;
        Json args;
        std::string id, name;
    } cases[] = {
        {"create_instance", create_args(" My Client ", "26.2", "pebblehorn"), "pebblehorn-26-2", "My Client"},
        {"create_instance", create_args("", "26.1", "pebblehorn"), "pebblehorn-26-1", "Pebblehorn 26.1"},
        {"quick_start_client", Json::object(), "pebblehorn-26-3", "Pebblehorn 26.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        TempDir home;
        auto cut = pbtest::run_cmd({home.path(), {"--kill-at", "instance-published"}}, {invocation(1, c.cmd, c.args)});
        EXPECT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;
        auto listed = ok(home, "list_instances");
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(listed[0]["id"], c.id);
        EXPECT_EQ(listed[0]["name"], c.name);
        EXPECT_EQ(listed[0]["clientEdition"], true);
        EXPECT_EQ(listed[0]["loader"], "fabric");
    }
}

// A runner cut off at any step of a creation or a copy leaves nothing that
// keeps the id: after the next start either the whole instance is listed
// (without the launcher's mark in it) or no folder is there, and the next
// creation of that name gets the plain id. The steps: the staging folder made
// and not yet marked, the id claimed, the instance written in the staging
// folder, the claim moved aside, the instance placed and not yet unmarked,
// and the claim's removal cut off before and after its mark went.
TEST(CreateInstance, ACutAtAnyStepLeavesNoFolderKeepingTheId) {
    struct Case {
        const char* cmd;
        const char* kill_at;
        bool whole; // the instance was placed before the cut
    } cases[] = {
        {"create_instance", "staging-made", false},     {"create_instance", "instance-claimed", false},
        {"create_instance", "save-written", false},     {"create_instance", "claim-set-aside", false},
        {"create_instance", "staging-placed", true},    {"create_instance", "staging-emptied", true},
        {"create_instance", "staging-unmarked", true},  {"duplicate_instance", "staging-made", false},
        {"duplicate_instance", "instance-claimed", false}, {"duplicate_instance", "claim-set-aside", false},
        {"duplicate_instance", "staging-placed", true}, {"duplicate_instance", "staging-unmarked", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " cut at " + c.kill_at);
        TempDir home;
        std::set<std::string> before;
        Json args = create_args("Plain");
        std::string id = "plain";
        if (std::string(c.cmd) == "duplicate_instance") {
            write_instance(home, "source");
            pbtest::write_file(game_dir(home, "source") / "saves/World/level.dat", "the world");
            args = Json({{"id", "source"}, {"name", "Plain"}});
            before = {"source"};
        }
        auto cut = pbtest::run_cmd({home.path(), {"--kill-at", c.kill_at}}, {invocation(1, c.cmd, args)});
        ASSERT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;

        auto listed = ok(home, "list_instances");
        std::set<std::string> ids;
        for (const auto& i : listed) ids.insert(i["id"].get<std::string>());
        auto expected = before;
        if (c.whole) expected.insert(id);
        EXPECT_EQ(ids, expected) << listed.dump();
        EXPECT_EQ(pbtest::instance_folders(home.path()), expected);
        if (c.whole) {
            EXPECT_FALSE(fs::exists(instance_dir(home, id) / ".pebblehorn-owner"));
            continue;
        }
        auto again = ok(home, c.cmd, args);
        EXPECT_EQ(again["id"], id) << again.dump();
    }
}

// A creation that fails after its id was claimed gives the id back: no empty
// folder stays, and the next instance of that name gets the id.
TEST(CreateInstance, AFailedCreationLeavesNoClaim) {
    auto home = itest::unit_home();
    auto record = pb::instances::new_record("Claimed Once", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(record);
    {
        auto staging = pb::install_staging();
        ASSERT_TRUE(staging);
        // A folder (not empty) where the record is to be written makes the write fail.
        pbtest::write_file(staging->dir() / "instance.json/in-the-way", "x");
        auto made = pb::instances::publish(*record, *staging);
        ASSERT_FALSE(made);
    }
    EXPECT_FALSE(fs::exists(home / "instances/claimed-once"));
    EXPECT_EQ(pb::instances::unique_id("Claimed Once"), "claimed-once");
    for (const auto& e : fs::directory_iterator(home / "instances"))
        EXPECT_NE(e.path().filename().string().rfind(".install-", 0), 0u) << e.path();
    auto again = pb::instances::create("Claimed Once", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->id, "claimed-once");
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// A creation that fails after its id was claimed, cut off at each step of
// giving the claim back (a child process that ends there, as a kill would):
// the claim had been moved aside before its removal began, so the next start
// removes what is left and the next creation gets the plain id.
TEST(CreateInstance, AFailedCreationCutOffAtAnyStepKeepsNoId) {
    auto home = itest::unit_home();
    auto fail_after_claiming = [] {
        auto record = pb::instances::new_record("Cut Claim", "1.21.1", "vanilla", std::nullopt, 1024);
        auto staging = pb::install_staging();
        if (!record || !staging) std::_Exit(1);
        // A folder (not empty) where the record is to be written makes the write fail.
        pbtest::write_file(staging->dir() / "instance.json/in-the-way", "x");
        pb::arm_kill_point(std::getenv("PB_TEST_KILL_AT"));
        (void)pb::instances::publish(*record, *staging);
        std::_Exit(2); // not cut off
    };
    for (const char* kill_at : {"instance-claimed", "staging-emptied", "staging-unmarked"}) {
        SCOPED_TRACE(kill_at);
        pbtest::set_env("PB_TEST_KILL_AT", kill_at);
        EXPECT_EXIT(fail_after_claiming(), ::testing::ExitedWithCode(137), "");
        pb::sweep_scraps(home);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(home / "instances"))
            if (e.path().filename().string().starts_with(".claim-") || e.path().filename() == "cut-claim")
                left.insert(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
        EXPECT_EQ(pb::instances::unique_id("Cut Claim"), "cut-claim");
    }
    pbtest::unset_env("PB_TEST_KILL_AT");
    auto again = pb::instances::create("Cut Claim", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->id, "cut-claim");
}
#endif

#ifndef _WIN32
// Instance folders are made in a private (owner-only) staging folder; the
// folder that is placed has the mode of an ordinary new folder, as its game
// folder has, whichever way the instance was made.
TEST(CreateInstance, NewInstanceFoldersGetTheOrdinaryMode) {
    TempDir home;
    fs::create_directories(home / "probe");
    auto ordinary = fs::status(home / "probe").permissions();
    ASSERT_NE(ordinary, fs::perms::owner_all) << "the umask makes every folder private: nothing to tell apart";
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "create_instance", create_args("Plain")),
                                               invocation(2, "create_instance", create_args("", "26.2", "pebblehorn")),
                                               invocation(3, "duplicate_instance", Json({{"id", "plain"}, {"name", "Twin"}}))});
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(run.reply(i) && run.reply(i)->contains("ok")) << run.stderr_text;
    for (const char* id : {"plain", "pebblehorn-26-2", "twin"}) {
        EXPECT_EQ(fs::status(instance_dir(home, id)).permissions(), ordinary) << id;
        EXPECT_EQ(fs::status(game_dir(home, id)).permissions(), ordinary) << id;
    }
}
#endif
