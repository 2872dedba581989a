// duplicate_instance.
#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "core/fs.hpp"
#include "helpers.hpp"
#include "instances/commands.hpp"
#include "support/fs_seam.hpp"

using namespace itest;
using pbtest::TempDir;

TEST(DuplicateInstance, CopiesFoldersAndFilesUnderAFreshId) {
    TempDir home;
    write_instance(home, "survival", Json({{"name", "Survival"}, {"lastPlayed", 5000}, {"playTimeSecs", 77},
                                           {"content", {{{"kind", "mod"}, {"filename", "x.jar"}, {"title", "x"}}}}}));
    auto game = game_dir(home, "survival");
    pbtest::write_file(game / "mods/x.jar", "jar bytes");
    pbtest::write_file(game / "saves/W/level.dat", std::string(200000, 'L'));
    fs::create_directories(game / "empty");
    pbtest::make_symlink(fs::temp_directory_path(), game / "link-dir");
    pbtest::make_symlink(game / "mods/x.jar", game / "mods/link.jar");
    pbtest::make_fifo(game / "pipe");
#ifndef _WIN32
    ::chmod((game / "mods/x.jar").c_str(), 0600);
#endif

    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "duplicate_instance", Json({{"id", "survival"}, {"name", " Survival "}}))});
    const Json& copy = run.reply(1)->at("ok");
    EXPECT_EQ(copy["id"], "survival-2");
    EXPECT_EQ(copy["name"], "Survival");
    EXPECT_TRUE(copy["lastPlayed"].is_null());
    EXPECT_EQ(copy["playTimeSecs"], 0);
    EXPECT_NEAR(copy["created"].get<double>(), double(pb::fs::unix_now()), 5);
    EXPECT_EQ(copy["content"][0]["filename"], "x.jar");
    EXPECT_EQ(stored(home, "survival-2"), copy);
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"survival-2"});

    auto dup = game_dir(home, "survival-2");
    // The copy's folder has the source folder's mode, not the private staging mode.
    EXPECT_EQ(fs::status(home / "instances/survival-2").permissions(), fs::status(home / "instances/survival").permissions());
    EXPECT_EQ(pbtest::read_file(dup / "mods/x.jar"), "jar bytes");
#ifndef _WIN32 // Windows files have no mode bits to keep
    EXPECT_EQ(fs::status(dup / "mods/x.jar").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_EQ(pbtest::read_file(dup / "saves/W/level.dat").size(), 200000u);
    EXPECT_TRUE(fs::is_directory(dup / "empty"));
    for (const char* absent : {"link-dir", "mods/link.jar", "pipe"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dup / absent))) << absent;
    // Nothing of the staging folder is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / "instances")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"survival", "survival-2"}));
}

TEST(DuplicateInstance, Errors) {
    TempDir home;
    write_instance(home, "a");
    EXPECT_EQ(err(home, "duplicate_instance", Json({{"id", "a"}, {"name", ""}})), "Instance name must be 1-64 characters");
    EXPECT_EQ(err(home, "duplicate_instance", Json({{"id", "zz"}, {"name", "Z"}})).rfind("instance zz not found", 0), 0u);
    EXPECT_EQ(ok(home, "list_instances").size(), 1u);
}

namespace {
// A new instance named `name` in this program's data root, holding `files`
// (relative to its game folder); its id.
std::string source_with(const std::string& name, const std::map<std::string, std::string>& files) {
    const auto& home = itest::unit_home(); // first: it fixes the data root
    auto src = pb::instances::create(name, "1.21.1", "vanilla", std::nullopt, 1024);
    if (!src) return {};
    for (const auto& [rel, text] : files) pbtest::write_file(home / "instances" / src->id / ".minecraft" / rel, text);
    return src->id;
}
} // namespace

TEST(DuplicateInstance, AFailedCopyLeavesNoHalfInstance) {
    auto home = itest::unit_home();
    const auto id = source_with("Source", {{"mods/a.jar", "a"}, {"saves/big.dat", std::string(1 << 20, 'B')}});
    ASSERT_FALSE(id.empty());
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no per-process file-size limit to make the copy fail part-way";
#else
    // A file-size limit makes the copy of the big file fail part-way, also as root.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, small = {256 * 1024, 0};
    ::getrlimit(RLIMIT_FSIZE, &old);
    small.rlim_max = old.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = pb::instances::duplicate_instance(id, "Copy");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "File too large (os error 27)");
    EXPECT_FALSE(fs::exists(home / "instances/copy"));
    for (const auto& e : fs::directory_iterator(home / "instances"))
        EXPECT_NE(e.path().filename().string().rfind(".duplicate", 0), 0u) << e.path();
#endif
}

// A listing that tells no entry's kind (a FUSE or network folder, XFS made
// without it) leaves nothing out of the copy: each entry is looked up.
TEST(DuplicateInstance, EntriesWhoseKindTheListingDoesNotTellAreCopied) {
    const std::map<std::string, std::string> files = {
        {"saves/World/level.dat", "level"}, {"saves/World/region/r.0.0.mca", "region"}, {"mods/a.jar", "jar"}};
    const auto id = source_with("Untyped", files);
    ASSERT_FALSE(id.empty());
    std::optional<pbtest::InjectedFault> untyped(std::in_place, "untyped", "*", EIO);
    auto copy = pb::instances::duplicate_instance(id, "Untyped copy");
    untyped.reset();
    ASSERT_TRUE(copy) << copy.error().to_string();
    const auto dup = itest::unit_home() / "instances" / (*copy)["id"].get<std::string>() / ".minecraft";
    for (const auto& [rel, text] : files) EXPECT_EQ(pbtest::read_file(dup / rel), text) << rel;
}

// A copy holds every regular file of the instance, also the player's files
// whose names look like temporary ones (a world backup being written, a mod's
// own temporary file): nothing is left out by its name.
TEST(DuplicateInstance, FilesAreCopiedWhateverTheirNames) {
    TempDir home;
    write_instance(home, "src");
    const std::vector<std::string> files = {
        ".minecraft/saves/World/backup.zip.part", ".minecraft/mods/sodium.jar.part",
        ".minecraft/config/journeymap.12-3.json.tmp", ".minecraft/screenshots/notes.2024-05.tmp",
        ".minecraft/resourcepacks/pack.1-2.download", ".minecraft/options.4242-0.txt.tmp",
        "notes.4242-1.json.tmp",
    };
    for (const auto& f : files) pbtest::write_file(instance_dir(home, "src") / f, f);
    EXPECT_EQ(ok(home, "duplicate_instance", Json({{"id", "src"}, {"name", "Copy"}}))["id"], "copy");
    for (const auto& f : files) {
        EXPECT_EQ(pbtest::read_file(instance_dir(home, "copy") / f), f) << f;
        EXPECT_EQ(pbtest::read_file(instance_dir(home, "src") / f), f) << f;
    }
}
