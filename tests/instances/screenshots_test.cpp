// list_screenshots, delete_screenshot and reveal_screenshot.
#include "core/fs.hpp"
#include "helpers.hpp"
#include "support/permissions.hpp"

using namespace itest;
using pbtest::TempDir;

namespace {

// Writes first and sets the time after, since writing gives the file a fresh modification time;
// the tests order rows by the time given here.
void shot(const fs::path& p, int64_t mtime, const std::string& bytes = "png") {
    pbtest::write_file(p, bytes);
    pbtest::set_mtime(p, mtime);
}

} // namespace

TEST(Screenshots, ListsPngFilesOfEveryInstanceNewestFirst) {
    TempDir home;
    write_instance(home, "recent", Json({{"lastPlayed", 9000}}));
    write_instance(home, "older", Json::object(), 100);
    write_instance(home, "none");
    auto r = game_dir(home, "recent") / "screenshots";
    auto o = game_dir(home, "older") / "screenshots";
    shot(r / "a.png", 300, "12345");
    shot(r / "b.PNG", 100);
    shot(o / "c.Png", 300);
    shot(o / "z.png", 500);
    // Each of these gets time 700, newer than every png file, yet none is in the expected list:
    // only names ending in .png, in any case, count, and a bare ".png" is left out too.
    for (const char* skip : {"d.jpg", "e.png.bak", ".png", "f.pngx"}) shot(o / skip, 700);
    // A folder with a png name is still listed. Being made now, it sorts ahead of every file whose
    // time was set back. delete_screenshot refuses such a folder in a later test.
    fs::create_directories(o / "g.png"); // made now: the newest

    auto list = ok(home, "list_screenshots");
    std::vector<std::string> names;
    for (const auto& row : list) names.push_back(row["fileName"]);
    // Newest first: g.png (now), z.png at 500, then a.png and c.Png, both at 300 but in different
    // instances, then b.PNG at 100. The instance "none" has no screenshots folder and adds
    // nothing.
    EXPECT_EQ(names, (std::vector<std::string>{"g.png", "z.png", "a.png", "c.Png", "b.PNG"}));
    const Json& a = list[2];
    // The size is the byte count of "12345", and modified echoes the time set by shot.
    EXPECT_EQ(a, Json({{"instanceId", "recent"}, {"instanceName", "recent"}, {"path", (r / "a.png").string()},
                       {"fileName", "a.png"}, {"modified", 300}, {"size", 5}}));
}

TEST(Screenshots, EmptyWithoutScreenshots) {
    TempDir home;
    // Checked with no instance at all, then with an instance that has no screenshots folder.
    EXPECT_EQ(ok(home, "list_screenshots"), Json::array());
    write_instance(home, "a");
    EXPECT_EQ(ok(home, "list_screenshots"), Json::array());
}

TEST(Screenshots, DeleteAcceptsExactlyWhatIsListed) {
    TempDir home;
    write_instance(home, "a");
    auto dir = game_dir(home, "a") / "screenshots";
    shot(dir / "SHOT.PNG", 1);
    shot(dir / "shot.png", 1);
    shot(dir / "shot.jpg", 1);
    shot(dir / u8"Café ✓.png", 1);
    // One png sits in the game folder but outside screenshots, and one sits outside the instances;
    // both must be refused below.
    pbtest::write_file(game_dir(home, "a") / "resourcepacks/p/pack.png", "icon");
    pbtest::write_file(home / "outside.png", "x");

    // Every path the listing gives back must be accepted as is, including the upper-case extension
    // and the non-ASCII name. A successful delete answers null.
    for (const auto& row : ok(home, "list_screenshots"))
        EXPECT_TRUE(ok(home, "delete_screenshot", Json({{"path", row["path"]}})).is_null()) << row.dump();
    EXPECT_FALSE(fs::exists(dir / "SHOT.PNG") || fs::exists(dir / "shot.png") || fs::exists(dir / u8"Café ✓.png"));

    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir / "shot.jpg", "Only screenshots can be deleted here"},
        {game_dir(home, "a") / "resourcepacks/p/pack.png", "Only screenshots can be deleted here"},
        {home / "outside.png", "path is outside the Pebblehorn folder"},
        {dir / "gone.png", "missing " + (dir / "gone.png").string() + ": " + pbtest::missing_file()},
    };
    // Each refusal has its own text: a wrong extension or folder, a path outside the home, or a
    // missing file whose message ends with the system's own error.
    for (const auto& c : cases) EXPECT_EQ(err(home, "delete_screenshot", Json({{"path", c.path.string()}})), c.error);
    // A refused delete leaves the file where it was.
    EXPECT_TRUE(fs::exists(game_dir(home, "a") / "resourcepacks/p/pack.png"));
}

// A read-only screenshot is deleted too (Windows keeps a file with the
// read-only attribute from any removal). One that cannot go answers an error
// and stays.
TEST(Screenshots, DeleteTakesAReadOnlyFileAndAnswersWhatStays) {
    TempDir home;
    write_instance(home, "a");
    auto dir = game_dir(home, "a") / "screenshots";
    shot(dir / "kept.png", 1);
    // The file is made read-only before the delete, so success here shows the command removes such
    // a file anyway.
    pbtest::make_read_only(dir / "kept.png");
    auto bound = pbtest::bound_by_permissions(pbtest::RunnerOptions{home.path()});
    auto deleted = pbtest::call_cmd(bound, "delete_screenshot", {{"path", (dir / "kept.png").string()}});
    EXPECT_TRUE(deleted.contains("ok")) << deleted.dump();
    EXPECT_FALSE(fs::exists(dir / "kept.png"));
    {
        // While held lives, the delete must answer an error. After the block ends, the file is
        // checked to still be there.
        pbtest::Unremovable held(dir / "held.png");
        auto refused = pbtest::call_cmd(bound, "delete_screenshot", {{"path", (dir / "held.png").string()}});
        EXPECT_TRUE(refused.contains("err")) << refused.dump();
    }
    EXPECT_TRUE(fs::exists(dir / "held.png"));
    // A read-only folder named like a screenshot is no screenshot: it stays as it was.
    pbtest::write_file(dir / "album.png" / "inside.png", "x");
    pbtest::make_read_only(dir / "album.png");
    auto folder = pbtest::call_cmd(bound, "delete_screenshot", {{"path", (dir / "album.png").string()}});
    EXPECT_EQ(folder.value("err", ""), "Only screenshots can be deleted here") << folder.dump();
    EXPECT_TRUE(fs::exists(dir / "album.png" / "inside.png"));
    // Except under Wine, the refused folder must still lack owner write, so the command left its
    // permissions alone.
    if (!pbtest::under_wine()) // Wine keeps no read-only mark on a folder
        EXPECT_EQ(fs::status(dir / "album.png").permissions() & fs::perms::owner_write, fs::perms::none);
    // Gives write permission back so the folder and its contents can be removed afterwards.
    fs::permissions(dir / "album.png", fs::perms::owner_all, fs::perm_options::add);
}

// A link in a screenshots folder is listed as itself; deleting it removes the
// link and leaves what it points at, inside the instances or outside.
TEST(Screenshots, DeletingALinkKeepsItsTarget) {
    TempDir home;
    write_instance(home, "a");
    write_instance(home, "b");
    auto a = game_dir(home, "a") / "screenshots";
    auto b = game_dir(home, "b") / "screenshots";
    shot(b / "real.png", 1);
    pbtest::write_file(home / "outside.png", "x");
    fs::create_directories(a);
    // Only this first link decides whether to skip. The two below call fs::create_symlink
    // directly, which throws on failure, once links are known to work here.
    if (!pbtest::make_symlink(b / "real.png", a / "inside-link.png")) GTEST_SKIP() << "no symbolic link can be made here";
    fs::create_symlink(home / "outside.png", a / "outside-link.png");
    // gone.png is never made, so this link dangles.
    fs::create_symlink(a / "gone.png", a / "dangling.png");
    for (const char* link : {"inside-link.png", "outside-link.png", "dangling.png"}) {
        EXPECT_TRUE(ok(home, "delete_screenshot", Json({{"path", (a / link).string()}})).is_null()) << link;
        // is_symlink looks at the link itself, while fs::exists would follow it and give false for
        // the dangling link even if it stayed.
        EXPECT_FALSE(fs::is_symlink(a / link)) << link;
    }
    EXPECT_TRUE(fs::exists(b / "real.png"));
    EXPECT_TRUE(fs::exists(home / "outside.png"));
}

TEST(Screenshots, RevealSelectsTheFileInTheFileManager) {
    TempDir home;
    write_instance(home, "a");
    auto p = game_dir(home, "a") / "screenshots" / "x.png";
    shot(p, 1);
    // Both calls go to one run, so its output lines hold whatever either call opened. The second
    // names a path outside the home.
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "reveal_screenshot", Json({{"path", p.string()}})),
                                               invocation(2, "reveal_screenshot", Json({{"path", "/etc/passwd"}}))});
    EXPECT_TRUE(run.reply(1)->at("ok").is_null());
    std::vector<Json> opened;
    // Exactly one opened line is expected, so the refused second call opened nothing.
    for (const auto& l : run.lines)
        if (l.contains("opened")) opened.push_back(l["opened"]);
    EXPECT_EQ(opened, std::vector<Json>{Json({{"action", "reveal_file"}, {"target", p.string()}})});
    EXPECT_EQ(run.reply(2)->at("err"), "path is outside the Pebblehorn folder");
}

TEST(Screenshots, RowsOfOddNamesReadAsTheirCompactJson) {
    TempDir home;
    write_instance(home, "odd", Json({{"name", "Name \"with\" quotes"}}));
    auto dir = game_dir(home, "odd") / "screenshots";
#ifdef _WIN32
    // Windows names hold no tab, backslash or text that is not Unicode.
    const std::string odd = "it's \xc3\xbc \xe2\x9c\x93.png";
#else
    // The name holds a tab, a backslash and a byte that is not valid UTF-8.
    const std::string odd = "tab\there \\ \xff.png";
#endif
    shot(dir / pb::fs::path_from_utf8(odd), 200, "1234");
    shot(dir / "plain.png", 100);
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "list_screenshots")});
    // Builds an expected row, turning the name into a path and back so the path text is what
    // path_to_utf8 makes of it.
    auto row = [&](const std::string& file, int64_t modified, uint64_t size) {
        return Json({{"instanceId", "odd"}, {"instanceName", "Name \"with\" quotes"},
                     {"path", pb::fs::path_to_utf8(dir / pb::fs::path_from_utf8(file))}, {"fileName", file},
                     {"modified", modified}, {"size", size}});
    };
    Json expected = Json::array({row(odd, 200, 4), row("plain.png", 100, 3)});
    ASSERT_TRUE(run.reply(1));
    // Compares the two as compact text, rows in time order: the odd name at 200 with 4 bytes, then
    // plain.png at 100 with the 3 bytes of "png".
    EXPECT_EQ(pb::json::compact((*run.reply(1))["ok"]), pb::json::compact(expected));
}
