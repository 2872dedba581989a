// The store: load by folder, save format and events, listing order, the lock.
#include <fstream>
#include <set>
#include <thread>

#include "core/fs.hpp"
#include "helpers.hpp"
#include "instances/instance.hpp"

using namespace itest;
using pbtest::TempDir;

TEST(InstanceStore, SaveWritesPrettyJsonWithoutFinalNewlineAndAnnounces) {
    TempDir home;
    // Keys the record does not know, at the top level and inside a content entry, are written here
    // to check that a save drops them.
    write_instance(home, "a", Json({{"unknownKey", 1}, {"content", {{{"kind", "mod"}, {"filename", "x.jar"}, {"title", "x"}, {"extra", 2}}}}}));
    fs::create_directories(game_dir(home, "a") / "mods");
    // The jar must exist, or the rescan in get_instance would drop the recorded entry.
    pbtest::write_file(game_dir(home, "a") / "mods/x.jar", "jar");
    // update_instance with the stored values changes nothing, yet saves and announces.
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "update_instance", Json({{"instance", ok(home, "get_instance", Json({{"id", "a"}}))}}))});
    // The record read back by get_instance goes to update_instance unchanged; the save still
    // happens, and a change event for a comes before the reply.
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"a"});
    auto text = pbtest::read_file(instance_dir(home, "a") / "instance.json");
    // These are the fourteen characters of the opening brace, a newline, a two-space indent and
    // the id as the first field.
    EXPECT_EQ(text.substr(0, 14), "{\n  \"id\": \"a\",");
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("unknownKey"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // 23 is the number of top-level fields a saved record holds; unknownKey is not among them.
    EXPECT_EQ(stored(home, "a").size(), 23u);
    // Six spaces: two for the root object, four for the content array, six inside an entry.
    EXPECT_NE(text.find("\n      \"kind\": \"mod\""), std::string::npos);
}

// A save cut off once the new record is written and flushed, before it takes
// the stored file's name, leaves no temporary file beside it: the new text has
// no name until then, or (on Windows) goes with the process. Cut off once the
// temporary file has its name, just before the rename, it leaves that file,
// which the next start removes. Either way the stored record is the old one.
TEST(InstanceStore, ASaveCutOffLeavesNoTemporaryFile) {
    // After a cut, and after the next start, the folder must hold these two names and nothing
    // else, as names_in reports them.
    const std::vector<std::string> only_the_record = {".minecraft", "instance.json"};
    for (const char* kill_at : {"save-written", "save-named"}) {
        SCOPED_TRACE(kill_at);
        TempDir home;
        write_instance(home, "a");
        const auto before = pbtest::read_file(instance_dir(home, "a") / "instance.json");
        auto record = ok(home, "get_instance", Json({{"id", "a"}}));
        record["name"] = "Renamed";
        auto cut = pbtest::run_cmd({home.path(), {"--kill-at", kill_at}},
                                   {invocation(1, "update_instance", Json({{"instance", record}}))});
        // No reply means the process ended at the kill point before answering.
        ASSERT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;
        // Only the cut after writing is checked here. A cut after naming may leave the temporary
        // file until the next start.
        if (std::string(kill_at) == "save-written")
            EXPECT_EQ(pbtest::names_in(instance_dir(home, "a")), only_the_record);
        // This run is the next start, which must clear any leftover temporary file.
        EXPECT_EQ(ok(home, "list_instances").size(), 1u); // the next start
        EXPECT_EQ(pbtest::names_in(instance_dir(home, "a")), only_the_record);
        // The old record byte for byte: the rename to Renamed never landed.
        EXPECT_EQ(pbtest::read_file(instance_dir(home, "a") / "instance.json"), before);
    }
}

TEST(InstanceStore, LoadErrors) {
    TempDir home;
    // A record lacking memoryMb fails to parse, and the error names both the file and the field.
    pbtest::write_file(instance_dir(home, "broken") / "instance.json", R"({"id":"broken","name":"B","gameVersion":"1","loader":"fabric","created":1})");
    auto path = (instance_dir(home, "broken") / "instance.json").string();
    EXPECT_EQ(err(home, "get_instance", Json({{"id", "broken"}})),
              "instance broken not found: parsing " + path + ": missing field `memoryMb`");
    auto missing = (instance_dir(home, "nope") / "instance.json").string();
    EXPECT_EQ(err(home, "get_instance", Json({{"id", "nope"}})),
              "instance nope not found: reading " + missing + ": " + pbtest::missing_folder());
    // An id that would leave the instances folder is refused by name.
    EXPECT_EQ(err(home, "get_instance", Json({{"id", "../x"}})), "unsafe file name rejected: ../x");
}

TEST(InstanceStore, FolderNameIsTheId) {
    TempDir home;
    write_instance(home, "orig");
    // The copied record still says id orig; the loaded id must come from the folder name, copy.
    write_instance(home, "copy", Json({{"id", "orig"}, {"name", "Copied by hand"}}));
    auto before = pbtest::read_file(instance_dir(home, "orig") / "instance.json");
    auto inst = ok(home, "get_instance", Json({{"id", "copy"}}));
    EXPECT_EQ(inst["id"], "copy");
    inst["name"] = "Renamed";
    EXPECT_EQ(ok(home, "update_instance", Json({{"instance", inst}}))["id"], "copy");
    EXPECT_EQ(stored(home, "copy")["name"], "Renamed");
    EXPECT_EQ(stored(home, "copy")["id"], "copy");
    // Saving copy writes only copy's folder, and orig's record stays as it was.
    EXPECT_EQ(pbtest::read_file(instance_dir(home, "orig") / "instance.json"), before);
    std::set<std::string> ids;
    for (const auto& i : ok(home, "list_instances")) ids.insert(i["id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"orig", "copy"}));
}

TEST(InstanceStore, ListOrderAndUnreadableFolders) {
    TempDir home;
    auto now = pb::fs::unix_now();
    write_instance(home, "old", Json::object(), now - 10 * 86400);
    write_instance(home, "played", Json({{"lastPlayed", now - 86400}}), now - 20 * 86400);
    write_instance(home, "fresh", Json::object(), now);
    pbtest::write_file(instance_dir(home, "damaged") / "instance.json", "{not json");
    pbtest::write_file(home / "instances/stray-file", "x");
    fs::create_directories(home / "instances/no-record");
    std::vector<std::string> ids;
    for (const auto& i : ok(home, "list_instances")) ids.push_back(i["id"]);
    // The order is fresh, played, old. played's last play, one day ago, puts it ahead of old, even
    // though its last argument (20 days back) is older than old's (10 days back). The damaged
    // record, the stray file and the folder without a record are left out without an error.
    EXPECT_EQ(ids, (std::vector<std::string>{"fresh", "played", "old"}));
}

TEST(InstanceStore, EmptyWithoutInstances) {
    TempDir home;
    EXPECT_EQ(ok(home, "list_instances"), Json::array());
}

TEST(InstanceStore, ModifyHoldsTheInstanceLock) {
    auto home = itest::unit_home();
    auto created = pb::instances::create("Locked", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(created);
    std::vector<std::thread> threads;
    // Eight threads making 25 changes each add up to 200. If modify let two callers load the same
    // value, an increment would be lost and the total would fall short.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // The callback changes the loaded record, and returning an empty Status lets the
                // change be kept.
                auto r = pb::instances::modify(created->id, [](pb::Instance& inst) {
                    inst.playTimeSecs += 1;
                    return pb::Status{};
                });
                ASSERT_TRUE(r);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(pb::instances::load(created->id)->playTimeSecs, 200u);
}

TEST(InstanceStore, ModifyErrorSavesNothing) {
    itest::unit_home();
    auto created = pb::instances::create("Untouched", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(created);
    // The callback changes the name and then fails; the stored name must stay as created.
    auto r = pb::instances::modify(created->id, [](pb::Instance& inst) {
        inst.name = "changed";
        return pb::Status(pb::Error("no"));
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(pb::instances::load(created->id)->name, "Untouched");
}

TEST(InstanceStore, ListingSeesFilesEditedInPlace) {
    auto home = itest::unit_home();
    auto created = pb::instances::create("Edited", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(created);
    auto path = home / "instances" / created->id / "instance.json";
    auto name_of = [&] {
        for (const auto& i : pb::instances::list_all())
            if (i.id == created->id) return i.name;
        return std::string("(missing)");
    };
    EXPECT_EQ(name_of(), "Edited");
    // Same size, same inode: only the contents change.
    auto text = pbtest::read_file(path);
    // "Edixed" has the same 8 characters as "Edited", quotes included, so the file keeps its size.
    text.replace(text.find("\"Edited\""), 8, "\"Edixed\"");
    {
        // Opening with in and out together does not truncate, so the bytes are overwritten in
        // place in the same file.
        std::ofstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f << text;
    }
    // The listing must see the edit even though the size and the file's identity are unchanged.
    EXPECT_EQ(name_of(), "Edixed");
    EXPECT_EQ(pb::instances::load(created->id)->name, "Edixed");
    fs::remove(path);
    // Once the record is removed on disk, the instance drops out of the listing.
    EXPECT_EQ(name_of(), "(missing)");
}

// Folders whose names begin with "." are never instances, whatever they hold:
// the launcher's private folders (an import or a copy being made) and the
// player's own. They are not listed, and every command on an instance refuses
// them without touching them.
TEST(InstanceStore, DotFoldersAreNeverInstances) {
    TempDir home;
    write_instance(home, "real");
    // Each dotted folder gets a complete record and a mod file, so only its name can explain a
    // refusal.
    const std::vector<std::string> dotted = {".install-a1b2c3", ".duplicate-x9y8z7", ".mybkup"};
    for (const auto& id : dotted) {
        write_instance(home, id);
        pbtest::write_file(game_dir(home, id) / "mods/a.jar", "jar");
    }
    auto listed = ok(home, "list_instances");
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["id"], "real");

    for (const auto& id : dotted) {
        SCOPED_TRACE(id);
        Json record = stored(home, id);
        // Each command listed, including a delete with the id padded by spaces, must refuse the
        // folder.
        const std::vector<std::pair<std::string, Json>> calls = {
            {"get_instance", {{"id", id}}},
            {"update_instance", {{"instance", record}}},
            {"duplicate_instance", {{"id", id}, {"name", "Copy"}}},
            {"delete_instance", {{"id", id}}},
            {"delete_instance", {{"id", " " + id + " "}}},
            {"set_content_enabled", {{"id", id}, {"kind", "mod"}, {"filename", "a.jar"}, {"enabled", false}}},
            {"remove_content", {{"id", id}, {"kind", "mod"}, {"filename", "a.jar"}}},
            {"list_worlds", {{"id", id}}},
            {"apply_fps_boost", {{"id", id}}},
            {"install_instance", {{"id", id}}},
            {"repair_instance", {{"id", id}}},
            {"launch_instance", {{"id", id}, {"accountId", "nobody"}}},
            {"modpack_export", {{"instance", id}, {"path", (home / "out.mrpack").string()}, {"versionName", "1"},
                                {"include", Json::array()}}},
        };
        std::vector<Json> invocations;
        // Invocation numbers match list indices, so run.reply(i) finds each call's answer.
        for (size_t i = 0; i < calls.size(); ++i) invocations.push_back(invocation(int(i), calls[i].first, calls[i].second));
        auto run = pbtest::run_cmd({home.path()}, invocations);
        for (size_t i = 0; i < calls.size(); ++i) {
            const Json* reply = run.reply(int(i));
            ASSERT_NE(reply, nullptr) << calls[i].first << "\n" << run.stderr_text;
            ASSERT_TRUE(reply->contains("err")) << calls[i].first << ": " << reply->dump();
            // The refusal text must contain the id followed by "is not an instance".
            EXPECT_NE(reply->at("err").get<std::string>().find(id + " is not an instance"), std::string::npos)
                << calls[i].first << ": " << reply->dump();
        }
        // Nothing was written: the record and the mod bytes are as before.
        EXPECT_EQ(stored(home, id), record);
        EXPECT_EQ(pbtest::read_file(game_dir(home, id) / "mods/a.jar"), "jar");
        // Nor is a picture in such a folder one of the gallery's screenshots.
        auto shot = game_dir(home, id) / "screenshots/a.png";
        pbtest::write_file(shot, "png");
        EXPECT_EQ(err(home, "delete_screenshot", Json({{"path", shot.string()}})), "Only screenshots can be deleted here");
        EXPECT_EQ(pbtest::read_file(shot), "png");
    }
    // Neither the export nor the duplicate left anything behind.
    EXPECT_FALSE(fs::exists(home / "out.mrpack"));
    EXPECT_FALSE(fs::exists(home / "instances/copy"));
}
