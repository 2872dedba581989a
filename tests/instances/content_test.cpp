// set_content_enabled, remove_content, list_worlds and open_folder.
#include "core/fs.hpp"
#include "helpers.hpp"
#include "support/permissions.hpp"

using namespace itest;
using pbtest::TempDir;

namespace {

// Builds a content record whose title repeats the file name; entries are enabled unless told
// otherwise, as `x.jar` below is stored disabled.
Json entry(const std::string& kind, const std::string& filename, bool enabled = true) {
    return Json({{"kind", kind}, {"filename", filename}, {"title", filename}, {"enabled", enabled}});
}

// Every switch targets instance "a", the only instance these tests write with content.
Json switch_args(const std::string& kind, const std::string& filename, bool enabled) {
    return Json({{"id", "a"}, {"kind", kind}, {"filename", filename}, {"enabled", enabled}});
}

// Looks at the entry itself rather than what it points to, so a dangling symlink still counts as
// present.
bool there(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

} // namespace

// A mod file gains the `.disabled` suffix, and a folder pack is renamed as a whole folder, so its
// inner `pack.mcmeta` moves with it.
TEST(ContentCommands, SwitchingRenamesToAndFromTheDisabledTwin) {
    TempDir home;
    write_instance(home, "a", Json({{"content", {entry("mod", "sodium.jar"), entry("resourcepack", "Folder Pack")}}}));
    auto game = game_dir(home, "a");
    pbtest::write_file(game / "mods/sodium.jar", "s");
    pbtest::write_file(game / "resourcepacks/Folder Pack/pack.mcmeta", "{}");

    // Both switches go to one runner, so their replies are told apart by the ids 1 and 2.
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "set_content_enabled", switch_args("mod", "sodium.jar", false)),
                                               invocation(2, "set_content_enabled", switch_args("resourcepack", "Folder Pack", false))});
    EXPECT_EQ(run.reply(1)->at("ok")["content"][0]["enabled"], false);
    // The stored file name keeps no suffix: the disabled state lives only in the flag and the name
    // on disk.
    EXPECT_EQ(run.reply(1)->at("ok")["content"][0]["filename"], "sodium.jar");
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"a"});
    EXPECT_EQ(changed_before_reply(run, 2), Ids{"a"});
    EXPECT_TRUE(there(game / "mods/sodium.jar.disabled"));
    EXPECT_FALSE(there(game / "mods/sodium.jar"));
    EXPECT_TRUE(there(game / "resourcepacks/Folder Pack.disabled/pack.mcmeta"));
    // Index 1 is the resource pack, read back from the saved record rather than from the reply.
    EXPECT_EQ(stored(home, "a")["content"][1]["enabled"], false);

    auto back = ok(home, "set_content_enabled", switch_args("mod", "sodium.jar", true));
    EXPECT_EQ(back["content"][0]["enabled"], true);
    EXPECT_TRUE(there(game / "mods/sodium.jar"));
    EXPECT_FALSE(there(game / "mods/sodium.jar.disabled"));
}

// `gone.jar` has no file, yet its flag still flips both ways; `x.jar` has both twins on disk.
TEST(ContentCommands, SwitchingWithMissingFilesOrBothTwins) {
    TempDir home;
    write_instance(home, "a", Json({{"content", {entry("mod", "gone.jar"), entry("mod", "x.jar", false)}}}));
    auto game = game_dir(home, "a");
    pbtest::write_file(game / "mods/x.jar", "enabled copy");
    pbtest::write_file(game / "mods/x.jar.disabled", "disabled copy");

    EXPECT_EQ(ok(home, "set_content_enabled", switch_args("mod", "gone.jar", false))["content"][0]["enabled"], false);
    EXPECT_EQ(ok(home, "set_content_enabled", switch_args("mod", "gone.jar", true))["content"][0]["enabled"], true);
    ok(home, "set_content_enabled", switch_args("mod", "x.jar", true));
    // Enabling moves the disabled twin over the enabled one, so its contents win and the old
    // enabled copy is lost.
    EXPECT_EQ(pbtest::read_file(game / "mods/x.jar"), "disabled copy");
    EXPECT_FALSE(there(game / "mods/x.jar.disabled"));
    // The kind must match exactly: "mods" is not "mod", so no entry is found.
    EXPECT_EQ(err(home, "set_content_enabled", switch_args("mods", "x.jar", true)), "content not found");
}

// Removal takes both twins of a mod and a shader folder with everything inside it.
TEST(ContentCommands, RemoveTakesFileAndTwinAndToleratesUnlisted) {
    TempDir home;
    write_instance(home, "a", Json({{"content", {entry("mod", "x.jar"), entry("shader", "bsl")}}}));
    auto game = game_dir(home, "a");
    pbtest::write_file(game / "mods/x.jar", "1");
    pbtest::write_file(game / "mods/x.jar.disabled", "2");
    pbtest::write_file(game / "shaderpacks/bsl/shaders/a.fsh", "3");

    auto r = ok(home, "remove_content", Json({{"id", "a"}, {"kind", "mod"}, {"filename", "x.jar"}}));
    // One entry is left after the mod goes, namely the shader pack.
    EXPECT_EQ(r["content"].size(), 1u);
    EXPECT_FALSE(there(game / "mods/x.jar") || there(game / "mods/x.jar.disabled"));
    ok(home, "remove_content", Json({{"id", "a"}, {"kind", "shader"}, {"filename", "bsl"}}));
    EXPECT_FALSE(there(game / "shaderpacks/bsl"));

    pbtest::write_file(game / "mods/keep.jar", "k");
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "remove_content", Json({{"id", "a"}, {"kind", "mod"}, {"filename", "keep.jar"}}))});
    // `keep.jar` was never listed, so the list stays empty, yet the call still succeeds and
    // announces a change.
    EXPECT_EQ(run.reply(1)->at("ok")["content"], Json::array());
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"a"});
    // An unlisted file is left on disk untouched.
    EXPECT_TRUE(there(game / "mods/keep.jar"));
}

// What the player removes goes whatever it holds (a shader pack with a
// read-only folder and file, a read-only mod), for a launcher that
// permissions bind. A removal that cannot happen answers an error naming what
// stayed, and the entry stays listed; the folder holding it is outside what
// was asked for and is left as it is.
TEST(ContentCommands, RemoveTakesReadOnlyEntriesAndAnswersWhatStays) {
    TempDir home;
    write_instance(home, "a", Json({{"content", {entry("shader", "bsl"), entry("mod", "ro.jar"), entry("mod", "held.jar")}}}));
    auto game = game_dir(home, "a");
    pbtest::write_file(game / "shaderpacks/bsl/shaders/a.fsh", "3");
    pbtest::write_file(game / "mods/ro.jar", "1");
    // Every level, from the inner file up to the pack's own folder, is read-only, yet the removal
    // below must still succeed.
    for (const auto& p : {game / "shaderpacks/bsl/shaders/a.fsh", game / "shaderpacks/bsl/shaders", game / "shaderpacks/bsl",
                          game / "mods/ro.jar"})
        pbtest::make_read_only(p);
    auto bound = pbtest::bound_by_permissions(pbtest::RunnerOptions{home.path()});
    // Returns the whole reply, which holds either "ok" or "err", so each call can be checked for
    // which it got.
    auto remove = [&](const std::string& kind, const std::string& filename) {
        return pbtest::call_cmd(bound, "remove_content", {{"id", "a"}, {"kind", kind}, {"filename", filename}});
    };
    auto removed = remove("shader", "bsl");
    EXPECT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_FALSE(there(game / "shaderpacks/bsl"));
    removed = remove("mod", "ro.jar");
    EXPECT_TRUE(removed.contains("ok")) << removed.dump();
    EXPECT_FALSE(there(game / "mods/ro.jar"));
    {
        // The hold lasts only for this block; the refusal is checked while it is in force.
        pbtest::Unremovable held(game / "mods" / "held.jar");
        auto refused = remove("mod", "held.jar");
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        // Windows: another program has it open, said as a delete says it.
        const std::string why = pbtest::kWindows
                                    ? "the file is in use by another program: " + pbtest::os_error(EBUSY, 32)
                                    : pbtest::os_error(EACCES, 5);
        // The error has the form "removing <path>: <reason>", with the path written as UTF-8.
        EXPECT_EQ(refused["err"], "removing " + pb::fs::path_to_utf8(game / "mods" / "held.jar") + ": " + why);
        if (!pbtest::kWindows) {
            EXPECT_TRUE(pbtest::is_read_only(game / "mods"));
        }
    }
    EXPECT_TRUE(there(game / "mods/held.jar"));
    // The shader and `ro.jar` have left the record, while the refused `held.jar` stays as its only
    // entry.
    auto content = stored(home, "a")["content"];
    ASSERT_EQ(content.size(), 1u) << content.dump();
    EXPECT_EQ(content[0]["filename"], "held.jar");
}

TEST(ContentCommands, UnsafeFileNamesAreRefused) {
    TempDir home;
    // The datapack's file name is harmless, but its `world` field climbs out of the saves folder.
    write_instance(home, "a", Json({{"content", {entry("mod", "../../../victim"),
                                                 Json({{"kind", "datapack"}, {"filename", "d.zip"}, {"title", "d"}, {"world", "../w"}})}}}));
    pbtest::write_file(home / "victim", "v");
    // The mod's file name is refused as a path before anything on disk is touched.
    EXPECT_EQ(err(home, "remove_content", Json({{"id", "a"}, {"kind", "mod"}, {"filename", "../../../victim"}})),
              "unsafe path rejected: ../../../victim");
    // The world is checked as a single file name, and the error names the world rather than the
    // datapack's file name.
    EXPECT_EQ(err(home, "set_content_enabled", Json({{"id", "a"}, {"kind", "datapack"}, {"filename", "d.zip"}, {"enabled", false}})),
              "unsafe file name rejected: ../w");
    // The file three levels up survives both refused calls.
    EXPECT_TRUE(there(home / "victim"));
}

TEST(Worlds, OnlyFoldersWithLevelDatSortedByBytes) {
    TempDir home;
    write_instance(home, "a");
    auto saves = game_dir(home, "a") / "saves";
    // Each world folder gets a `level.dat`; `no-level` below is a folder without one and must not
    // be listed.
    for (const char8_t* w : {u8"alpha", u8"Zeta", u8"Beta", u8"Café ✓"}) pbtest::write_file(saves / w / "level.dat", "x");
    fs::create_directories(saves / "no-level");
    // Byte order puts upper case before lower case: 'B' (0x42) < 'C' (0x43) < 'Z' (0x5A) < 'a'
    // (0x61), so "alpha" comes last.
    EXPECT_EQ(ok(home, "list_worlds", Json({{"id", "a"}})), Json({"Beta", "Café ✓", "Zeta", "alpha"}));
    // An id with no record gives an empty list, not an error.
    EXPECT_EQ(ok(home, "list_worlds", Json({{"id", "no-record"}})), Json::array());
    // An id holding a slash is refused as a file name.
    EXPECT_EQ(err(home, "list_worlds", Json({{"id", "a/b"}})), "unsafe file name rejected: a/b");
}

// Only the opened targets and replies are checked; "fresh" has no record, yet its folders are made
// and opened.
TEST(OpenFolder, KindsAndCreation) {
    TempDir home;
    auto run = pbtest::run_cmd({home.path()},
                               {invocation(1, "open_folder", Json({{"kind", "data"}})),
                                invocation(2, "open_folder", Json({{"kind", "instance"}, {"instance", "fresh"}})),
                                invocation(3, "open_folder", Json({{"kind", "screenshots"}, {"instance", "fresh"}})),
                                invocation(4, "open_folder", Json({{"kind", "mods"}})),
                                invocation(5, "open_folder", Json({{"kind", "logs"}, {"instance", "fresh"}}))});
    std::vector<std::string> opened;
    // Collects the targets from "opened" events in the order the runner printed them.
    for (const auto& l : run.lines)
        if (l.contains("opened")) opened.push_back(l["opened"]["target"]);
    // Only three folders open: the data root for "data", the game folder for "instance", and its
    // screenshots folder; the two refused calls open nothing.
    EXPECT_EQ(opened, (std::vector<std::string>{home.path().string(), game_dir(home, "fresh").string(),
                                                (game_dir(home, "fresh") / "screenshots").string()}));
    // The screenshots folder is created on demand before it is opened.
    EXPECT_TRUE(fs::is_directory(game_dir(home, "fresh") / "screenshots"));
    EXPECT_TRUE(run.reply(1)->at("ok").is_null());
    // "mods" with no instance and "logs" even with one are both refused as unknown folders.
    EXPECT_EQ(run.reply(4)->at("err"), "unknown folder");
    EXPECT_EQ(run.reply(5)->at("err"), "unknown folder");
}
