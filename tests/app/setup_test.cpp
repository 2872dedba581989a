#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "app/setup.hpp"
#include "core/fs.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
#include "support/permissions.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

namespace {

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
#ifdef _WIN32
    out.erase(".lock");  // a folder is locked through this file inside it
#endif
    return out;
}

// The text of "Not a directory" as the folder maker gives it on both systems
// (a file on the way of the folders it makes).
std::string not_a_directory() {
    return std::generic_category().message(ENOTDIR) + " (os error " + std::to_string(ENOTDIR) + ")";
}

class SetupEvents : public pb::events::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(m);
        lines.push_back(std::string(event) + " " + pb::json::compact(payload));
    }
    bool has(const std::string& line) {
        std::lock_guard g(m);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::mutex m;
    std::vector<std::string> lines;
};

} // namespace

TEST(Setup, FirstStartCreatesExactlyTheFourFolders) {
    TempDir t;
    auto home = t / "fresh" / "data";
    auto r = run_cmd({home}, {});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(entries(home), (std::set<std::string>{"instances", "meta", "cache", "backgrounds"}));
}

TEST(Setup, AFolderThatCannotBeMadeEndsStartUp) {
    TempDir home;
    write_file(home / "meta", "");
    auto r = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "get_settings"}})});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text, "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)\n");
    EXPECT_EQ(r.reply(1), nullptr); // no command is handled
    // The folders after the failing one are not attempted.
    EXPECT_EQ(entries(home.path()), (std::set<std::string>{"instances", "meta"}));
}

// A data folder that cannot be made cannot be locked either: the start ends
// with the folder's name and the reason it cannot be made, and never runs
// unguarded.
TEST(Setup, ADataFolderThatCannotBeMadeEndsStartUpAtItsLock) {
    TempDir t;
    write_file(t / "file", "");
    const auto root = t / "file" / "root";
    auto r = run_cmd({root}, {Json({{"id", 1}, {"cmd", "get_settings"}})});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text, "the data folder " + pb::fs::path_to_utf8(root) + " cannot be created: " +
                                 not_a_directory() + "\n");
    EXPECT_EQ(r.reply(1), nullptr);
}

#ifndef _WIN32
// The data folder (and the folder it is in) under a folder the launcher may
// not write to, or on a file system mounted read-only: the start names the
// folder and the system's reason, never the "missing" folder that the lock
// then finds. The read-only file system is mounted in a user namespace of
// the runner's own.
TEST(Setup, ADataFolderOnAReadOnlyPlaceSaysWhy) {
    struct Case {
        const char* place;
        int reason;
    };
    for (const auto& c : {Case{"read-only parent", EACCES}, Case{"read-only file system", EROFS}}) {
        SCOPED_TRACE(c.place);
        TempDir t;
        const auto locked = t / "locked";
        fs::create_directories(locked);
        const auto root = locked / "Pebblehorn" / "data";
        RunnerOptions runner{root};
        if (c.reason == EACCES) {
            make_read_only(locked);
            runner = bound_by_permissions(runner);
        } else {
            if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) {
                std::printf("no user namespace with its own mounts here: case skipped\n");
                continue;
            }
            runner.binary = "/usr/bin/unshare";
            runner.extra_args = {"-Urm", "/bin/sh", "-c", "mount -t tmpfs -o ro tmpfs \"$0\" && exec \"$1\"",
                                 locked.string(), PB_CMD_RUNNER};
        }
        auto r = run_cmd(runner, {Json({{"id", 1}, {"cmd", "get_settings"}})});
        fs::permissions(locked, fs::perms::owner_all);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.stderr_text, "the data folder " + root.string() + " cannot be created: " +
                                     pbtest::os_error(c.reason, 0) + "\n");
        EXPECT_EQ(r.reply(1), nullptr);
        EXPECT_TRUE(fs::is_empty(locked));
    }
}
#endif

// Only a data folder that another process holds is "already running" (the
// launcher then says that, and shows no error): the lock is held by a runner
// at work on that folder, and asked for in a fresh process, as a second
// launcher would. A free folder is taken; one that cannot be made (a file on
// its way or in its place, a link on its way to nothing, named with where it
// points) or that the launcher may not open to lock (an ordinary user's
// folder at 0300) is no second launcher, and the answer names it.
TEST(Setup, OnlyALockAnotherProcessHoldsIsFlaggedAsHeldElsewhere) {
    TempDir t;
    const auto held = t / "held";
    write_file(t / "file", "");
    RunnerSession holder(RunnerOptions{held});
    ASSERT_TRUE(holder.call(1, "get_settings").contains("ok")); // it holds the lock while it runs
    struct Case {
        fs::path root;
        bool held_elsewhere;
        std::string error;
        bool bound = false; // by permissions, as an ordinary user
    };
    const auto not_made = [](const fs::path& root, const std::string& why) {
        return "the data folder " + pb::fs::path_to_utf8(root) + " cannot be created: " + why;
    };
    std::vector<Case> cases = {
        {held, true, "Pebblehorn is already running (data folder " + pb::fs::path_to_utf8(held) + ")"},
        {t / "free", false, ""},
        {t / "file" / "root", false, not_made(t / "file" / "root", not_a_directory())},
        {t / "file", false, not_made(t / "file", not_a_directory())},
    };
    if (pbtest::make_symlink(t / "missing", t / "nowhere")) {
        const auto dangling = pb::fs::path_to_utf8(t / "nowhere") + " is a link to " +
                              pb::fs::path_to_utf8(t / "missing") + ", which does not exist";
        cases.push_back({t / "nowhere" / "data", false, not_made(t / "nowhere" / "data", dangling)});
        cases.push_back({t / "nowhere", false, not_made(t / "nowhere", dangling)});
    }
#ifndef _WIN32
    fs::create_directories(t / "unreadable");
    fs::permissions(t / "unreadable", fs::perms::owner_write | fs::perms::owner_exec);
    cases.push_back({t / "unreadable", false,
                     "the data folder " + pb::fs::path_to_utf8(t / "unreadable") +
                         " cannot be locked against a second Pebblehorn: " + pbtest::os_error(EACCES, 0),
                     true});
#endif
    for (const auto& c : cases) {
        RunnerOptions probe{c.root, {}, {}, PB_LOCK_PROBE};
        auto r = run_cmd(c.bound ? bound_by_permissions(probe) : probe, {});
        if (r.lines.size() != 1u) {
            ADD_FAILURE() << c.root << ": " << r.stderr_text;
            continue;
        }
        EXPECT_EQ(r.lines[0]["heldElsewhere"], c.held_elsewhere) << c.root;
        EXPECT_EQ(r.lines[0]["error"], c.error.empty() ? Json(nullptr) : Json(c.error)) << c.root;
    }
#ifndef _WIN32
    fs::permissions(t / "unreadable", fs::perms::owner_all);
#endif
}

// In-process: the data root and the application handle are fixed once per
// process, so one test covers the values that depend on the settings file.
TEST(Setup, DownloadParallelismAndResourceSlots) {
    static TempDir home;
    pbtest::set_env("PEBBLEHORN_HOME", home.path());
    ASSERT_EQ(pb::data_root(), home.path());
    struct Case { const char* file; uint32_t limit; };
    std::vector<Case> cases = {
        {R"({"concurrentDownloads": 0})", 1},
        {R"({"concurrentDownloads": 200})", 64},
        {R"({"concurrentDownloads": 8})", 8},
        {"not json", 16},
        {nullptr, 16},
    };
    write_file(home / ".trash" / "old-1700000000000" / "world" / "level.dat", "x"); // left by an earlier run
    TempDir res;
    std::vector<fs::path> allowed;
    static std::vector<fs::path>* allowed_out = &allowed;
    // Never destroyed: the watcher the setup starts sends to it until the
    // process ends.
    static SetupEvents& events = *new SetupEvents;
    pb::app::SetupHost host;
    host.events = &events;
    host.resource_dir = res / "resources";
    host.allow_asset_dir = [](const fs::path& p) { allowed_out->push_back(p); };
    for (const auto& c : cases) {
        fs::remove(home / "settings.json");
        if (c.file) write_file(home / "settings.json", c.file);
        pb::net::set_download_limit(33);
        ASSERT_TRUE(pb::app::setup(host));
        EXPECT_EQ(pb::net::download_limit(), c.limit) << (c.file ? c.file : "(no file)");
    }
    EXPECT_EQ(pb::app::packs_dir(), res / "resources" / "packs");
    EXPECT_EQ(pb::app::client_mod_dir(), res / "resources" / "pebblehorn-mod");
    ASSERT_GE(allowed.size(), 3u);
    EXPECT_EQ(std::vector<fs::path>(allowed.begin(), allowed.begin() + 3),
              (std::vector<fs::path>{home / "instances", home / "backgrounds", home / "skins"}));
    EXPECT_FALSE(fs::exists(home / "skins"));
    // The watcher it started reports changes through the stored handle. It
    // sets up its watch on its own thread, which a loaded machine may not have
    // run yet: keep changing the file until a change is seen.
    for (int i = 0; i < 200 && !events.has(R"(pb:instances-changed {"id":"made-by-hand"})"); ++i) {
        if (i % 20 == 0) write_file(home / "instances" / "made-by-hand", std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(events.has(R"(pb:instances-changed {"id":"made-by-hand"})"));
    // The old trash is purged in the background.
    for (int i = 0; i < 200 && fs::exists(home / ".trash"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(fs::exists(home / ".trash"));
}

// A mark as a process of the launcher leaves it when it ends before its work
// is done: the file, which nobody holds any more.
static void leave_mark(const fs::path& dir) { write_file(dir / ".pebblehorn-owner", "pebblehorn owner 4242\n"); }

// At start-up, what an ended process of the launcher made and marked as its
// own goes: its staging folders and its claimed instance folders (holding only
// the mark), and the temporary files of the stored files at the data root.
// Folders whose process still runs, unmarked folders, folders that hold more
// than a claim would, and what links point at all stay.
TEST(Setup, WhatAnEndedProcessMarkedIsSwept) {
    TempDir t;
    auto home = t / "root";
    auto outside = t / "outside";
    leave_mark(outside);
    write_file(outside / "keep.txt", "not ours to touch");
    auto inst = home / "instances";
    write_file(inst / "real/instance.json",
               R"({"id":"real","name":"Real","gameVersion":"1.21.1","loader":"vanilla","memoryMb":1024,"created":1})");
    const std::vector<fs::path> swept = {inst / ".install-Zz9Yy8", inst / ".duplicate-a1B2c3",
                                         home / "cache/packs/.download-Qq1Ww2"};
    for (const auto& dir : swept) leave_mark(dir);
    leave_mark(inst / "big-copy"); // a claim never filled
    write_file(inst / ".install-Zz9Yy8/.minecraft/mods/a.jar", "staged");
    write_file(inst / ".duplicate-a1B2c3/.minecraft/saves/big.dat", "copied");
    write_file(home / "cache/packs/.download-Qq1Ww2/VerS1.mrpack.part", "half a pack");
    const std::vector<std::string> swept_files = {"settings.4242-7.json.tmp", "accounts.4242-0.json.tmp",
                                                  "cosmetics.1-2.json.tmp"};
    for (const auto& f : swept_files) write_file(home / f, "{");

    // Kept: a folder whose process is alive (this test holds its mark), folders
    // without a mark or with a mark of another kind, a marked folder holding
    // more than a claim, and files that only look like temporary ones.
    auto live = inst / ".install-Hh7Jj6";
    write_file(live / ".pebblehorn-owner", "pebblehorn owner 1\n");
    auto held = pb::fs::try_lock_exclusive(live / ".pebblehorn-owner");
    ASSERT_TRUE(held && held->valid());
    write_file(live / ".minecraft/mods/b.jar", "being staged");
    write_file(inst / ".install-mybkup/world.zip", "the player's");
    write_file(inst / ".install-Ff5Gg4/.pebblehorn-owner", "the player's own notes\n");
    leave_mark(inst / "claimed-and-more");
    write_file(inst / "claimed-and-more/notes.txt", "the player's");
    const std::vector<std::string> kept_files = {"settings.json.tmp", "notes.4242-7.json.tmp", "settings.4242-x.json.tmp",
                                                 "cache/settings.4242-7.json.tmp"};
    for (const auto& f : kept_files) write_file(home / f, "kept");
    // A marked staging folder holding a link out of the data root, and links
    // under staging names: the links go or stay, never what they point at.
    fs::create_directories(inst / ".duplicate-LnK000");
    leave_mark(inst / ".duplicate-LnK000");
    if (pbtest::make_symlink(outside, inst / ".duplicate-LnK000/out")) {
        ASSERT_TRUE(pbtest::make_symlink(outside, inst / ".install-LnK123"));
        leave_mark(t / "outside-claim");
        ASSERT_TRUE(pbtest::make_symlink(t / "outside-claim", inst / "linked-claim"));
    }

    auto r = run_cmd({home}, {Json({{"id", 1}, {"cmd", "duplicate_instance"}, {"args", {{"id", "real"}, {"name", "Big Copy"}}}})});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    held->reset(); // (Windows reads no file that another handle holds locked)
    for (const auto& dir : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
    EXPECT_FALSE(fs::exists(fs::symlink_status(inst / ".duplicate-LnK000")));
    for (const auto& f : swept_files) EXPECT_FALSE(fs::exists(home / f)) << f;
    EXPECT_EQ(read_file(live / ".minecraft/mods/b.jar"), "being staged");
    EXPECT_EQ(read_file(live / ".pebblehorn-owner"), "pebblehorn owner 1\n");
    EXPECT_EQ(read_file(inst / ".install-mybkup/world.zip"), "the player's");
    EXPECT_EQ(read_file(inst / ".install-Ff5Gg4/.pebblehorn-owner"), "the player's own notes\n");
    EXPECT_EQ(read_file(inst / "claimed-and-more/notes.txt"), "the player's");
    EXPECT_TRUE(fs::exists(inst / "claimed-and-more/.pebblehorn-owner"));
    for (const auto& f : kept_files) EXPECT_EQ(read_file(home / f), "kept") << f;
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours to touch");
    EXPECT_TRUE(fs::exists(outside / ".pebblehorn-owner"));
    if (fs::exists(fs::symlink_status(inst / "linked-claim"))) {
        EXPECT_TRUE(fs::is_symlink(inst / ".install-LnK123"));
        EXPECT_TRUE(fs::is_symlink(inst / "linked-claim"));
        EXPECT_TRUE(fs::exists(t / "outside-claim/.pebblehorn-owner"));
    }
    // The freed claim's name is taken again by the next copy.
    ASSERT_NE(r.reply(1), nullptr);
    EXPECT_EQ((*r.reply(1))["ok"]["id"], "big-copy") << *r.reply(1);
    EXPECT_FALSE(fs::exists(inst / "big-copy/.pebblehorn-owner"));
}

// Nothing of the player's goes at start-up, whatever its name: files in game
// folders that look like downloads or temporary files, a half-written file of
// the player's own, dot-folders of their own in `instances`, and an empty
// folder, which keeps its name taken.
TEST(Setup, ThePlayersFilesAreNeverSwept) {
    TempDir t;
    auto home = t / "root";
    write_file(home / "instances/world/instance.json",
               R"({"id":"world","name":"World","gameVersion":"1.21.1","loader":"vanilla","memoryMb":1024,"created":1})");
    const std::vector<std::string> files = {
        "instances/world/.minecraft/saves/World/backup.zip.part",
        "instances/world/.minecraft/mods/sodium.jar.part",
        "instances/world/.minecraft/config/journeymap.12-3.json.tmp",
        "instances/world/.minecraft/screenshots/notes.2024-05.tmp",
        "instances/world/.minecraft/resourcepacks/pack.1-2.download",
        "instances/world/.minecraft/options.4242-3.txt.tmp",
        "instances/world/notes.4242-0.json.tmp",
        "instances/world/.minecraft/instance.4242-0.json.tmp",
        "backgrounds/wallpaper.part",
        "instances/.install-mybkup/saves/World/level.dat",
        "instances/.duplicate-before/mods/a.jar",
        "meta/libraries/org/x/x-1.jar.part",
    };
    for (const auto& f : files) write_file(home / f, "the player's");
    fs::create_directories(home / "instances/instance");
    fs::create_directories(home / "instances/.install-AbC123");
    auto r = run_cmd({home}, {Json({{"id", 1}, {"cmd", "create_instance"},
                                    {"args", {{"name", "!!!"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}}}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(1))["ok"]["id"], "instance-2") << *r.reply(1);
    for (const auto& f : files) EXPECT_EQ(read_file(home / f), "the player's") << f;
    EXPECT_TRUE(fs::is_directory(home / "instances/instance"));
    EXPECT_TRUE(fs::is_directory(home / "instances/.install-AbC123"));
}

// A save cut off between its temporary file's naming and its rename leaves
// that file beside the stored one: beside instance.json at an instance
// folder's own level, or in meta/ and its version folders, which belong to
// the launcher. The next start removes those of a process that has ended.
// Those of a process that runs, files of other names beside instance.json,
// and everything in a game folder stay.
TEST(Setup, TemporarySavesOfAnEndedProcessAreSwept) {
    TempDir t;
    auto home = t / "root";
    const std::string gone = "2000000000", alive = std::to_string(pb::fs::process_id());
    ASSERT_FALSE(pb::fs::process_running(2000000000));
    write_file(home / "instances/world/instance.json",
               R"({"id":"world","name":"World","gameVersion":"1.21.1","loader":"vanilla","memoryMb":1024,"created":1})");
    const std::vector<std::string> swept = {
        "instances/world/instance." + gone + "-3.json.tmp",
        "instances/empty/instance." + gone + "-0.json.tmp",
        "meta/launcher_profiles." + gone + "-0.json.tmp",
        "meta/versions/1.21.1-fabric/1.21.1-fabric." + gone + "-12.json.tmp",
    };
    const std::vector<std::string> kept = {
        "instances/world/instance." + alive + "-3.json.tmp",
        "instances/world/notes." + gone + "-1.json.tmp",
        "instances/world/instance." + gone + "-x.json.tmp",
        "instances/world/.minecraft/instance." + gone + "-1.json.tmp",
        "instances/world/.minecraft/config/mod." + gone + "-1.json.tmp",
        "instances/world/.minecraft/saves/World/instance." + gone + "-2.json.tmp",
        "meta/launcher_profiles." + alive + "-0.json.tmp",
        "meta/versions/1.21.1-fabric/1.21.1-fabric.json",
    };
    for (const auto& f : swept) write_file(home / f, "{");
    for (const auto& f : kept) write_file(home / f, "kept");
    auto r = run_cmd({home}, {Json({{"id", 1}, {"cmd", "list_instances"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    for (const auto& f : swept) EXPECT_FALSE(fs::exists(home / f)) << f;
    for (const auto& f : kept) EXPECT_EQ(read_file(home / f), "kept") << f;
    EXPECT_TRUE(fs::is_directory(home / "instances/empty"));
}

// A staging folder is named by the process that made it. Cut off after making
// it and before marking it, or after its removal took the mark and before the
// folder went, a process leaves it empty (or holding a mark file it had not
// written yet): the next start removes such folders of a process that no
// longer runs. Those of a running process, those holding anything else, and
// unmarked ones named otherwise stay.
TEST(Setup, EmptyStagingFoldersOfAnEndedProcessAreSwept) {
    TempDir home;
    const std::string gone = "2000000000", alive = std::to_string(pb::fs::process_id());
    ASSERT_FALSE(pb::fs::process_running(2000000000));
    auto inst = home / "instances";
    const std::vector<fs::path> swept = {inst / (".install-" + gone + "-Ab12Cd"), inst / (".claim-" + gone + "-x1y2z3"),
                                         inst / (".duplicate-" + gone + "-q1w2e3"),
                                         home / ("cache/packs/.download-" + gone + "-Zz9Yy8")};
    for (const auto& dir : swept) fs::create_directories(dir);
    write_file(inst / (".claim-" + gone + "-x1y2z3") / ".pebblehorn-owner", ""); // made, not written yet
    const std::vector<fs::path> kept = {inst / (".install-" + alive + "-Ab12Cd"), inst / (".install-" + gone + "-notes0"),
                                        inst / (".claim-" + gone + "-mynote"), inst / ".install-AbC123",
                                        inst / (".backup-" + gone + "-Ab12Cd"),
                                        // a number past any process id (it once ended the start)
                                        inst / ".install-9999999999999999999-Ab12Cd"};
    for (const auto& dir : kept) fs::create_directories(dir);
    write_file(inst / (".install-" + gone + "-notes0") / "notes.txt", "the player's");
    write_file(inst / (".claim-" + gone + "-mynote") / ".pebblehorn-owner", "the player's own notes\n");

    auto r = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "list_instances"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    for (const auto& dir : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
    for (const auto& dir : kept) EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(read_file(inst / (".install-" + gone + "-notes0") / "notes.txt"), "the player's");
    EXPECT_EQ(read_file(inst / (".claim-" + gone + "-mynote") / ".pebblehorn-owner"), "the player's own notes\n");
}

// A process lets go of its folder's mark for the moment it renames the folder
// (Windows renames no folder while a file inside is open), and while it
// removes the folder; a launcher of another data folder that shares the
// instances folder may be that process. A start leaves such a folder alone
// while the process its name names runs (here this test). A mark older than
// a day is not that moment: the id has been given to another process since,
// and the folder goes. Those of a process that ended go too.
TEST(Setup, AFolderWhoseProcessRunsStaysThoughNobodyHoldsItsMark) {
    TempDir home;
    const std::string gone = "2000000000", alive = std::to_string(pb::fs::process_id());
    ASSERT_FALSE(pb::fs::process_running(2000000000));
    auto inst = home / "instances";
    struct Case {
        std::string name;
        int64_t mark_age_s;
        bool stays;
    };
    const std::vector<Case> cases = {
        {".delete-" + alive + "-Ab12Cd", 0, true},        {".install-" + alive + "-Ab12Cd", 0, true},
        {".duplicate-" + alive + "-Ab12Cd", 3600, true},  {".delete-" + alive + "-Zz9Yy8", 2 * 86400, false},
        {".delete-" + gone + "-Ab12Cd", 0, false},        {".install-" + gone + "-Ab12Cd", 0, false},
    };
    for (const auto& c : cases) {
        leave_mark(inst / c.name);
        write_file(inst / c.name / ".minecraft/saves/World/level.dat", "being removed");
        set_mtime(inst / c.name / ".pebblehorn-owner", pb::fs::unix_now() - c.mark_age_s);
    }
    auto r = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "list_instances"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("clearing"), std::string::npos) << r.stderr_text;
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(inst / c.name)), c.stays) << c.name;
        if (c.stays) {
            EXPECT_EQ(read_file(inst / c.name / ".minecraft/saves/World/level.dat"), "being removed") << c.name;
        }
    }
}

// A start cut off while its sweep removes what an ended process left (after
// the folder was emptied, or once its mark went too) leaves that folder still
// marked, or empty under the ended process's name: the next start removes it.
TEST(Setup, ASweepCutOffIsFinishedByTheNextStart) {
    const std::string gone = "2000000000";
    ASSERT_FALSE(pb::fs::process_running(2000000000));
    struct Case {
        const char* kill_at;
        std::set<std::string> left;
    } cases[] = {{"staging-emptied", {".pebblehorn-owner"}}, {"staging-unmarked", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill_at);
        TempDir home;
        auto dir = home / "instances" / (".install-" + gone + "-Ab12Cd");
        leave_mark(dir);
        write_file(dir / ".minecraft/mods/a.jar", "staged");
        write_file(dir / ".minecraft/config/b.toml", "staged");

        auto cut = run_cmd({home.path(), {"--kill-at", c.kill_at}}, {Json({{"id", 1}, {"cmd", "list_instances"}})});
        ASSERT_EQ(cut.reply(1), nullptr) << "the start was not cut off in its sweep: " << cut.stderr_text;
        ASSERT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(entries(dir), c.left);

        auto r = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "list_instances"}})});
        ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    }
}

// What a delete of an ended process left (a whole instance, which may take
// minutes to remove) does not hold up the start: the first command is
// answered while its removal is still under way (here held at one file until
// the test lets it go), and the leftover is never listed. A delete of this
// process meanwhile goes its own way. The runner ends once the leftover has
// gone, mark last.
TEST(Setup, WhatADeleteLeftGoesAfterTheFirstAnswer) {
    TempDir t;
    const auto home = t / "root";
    const std::string gone = "2000000000";
    ASSERT_FALSE(pb::fs::process_running(2000000000));
    const auto left = home / "instances" / (".delete-" + gone + "-Ab12Cd");
    leave_mark(left);
    write_file(left / "instance.json", "{}");
    write_file(left / ".minecraft/saves/World/level.dat", "being removed");
    write_file(left / ".minecraft/saves/World/held.dat", "held");
    write_file(home / "instances/world/instance.json",
               R"({"id":"world","name":"World","gameVersion":"1.21.1","loader":"vanilla","memoryMb":1024,"created":1})");
    const auto release = t / "let-it-go";
    RunnerSession runner(RunnerOptions{home, {"--held-removal", "held.dat:" + pb::fs::path_to_utf8(release)}});
    const auto listed = runner.call(1, "list_instances");
    ASSERT_TRUE(listed.contains("ok")) << listed;
    ASSERT_EQ(listed["ok"].size(), 1u) << listed;
    EXPECT_EQ(listed["ok"][0]["id"], "world");
    EXPECT_EQ(runner.call(2, "delete_instance", Json({{"id", "world"}})), Json({{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(read_file(left / ".minecraft/saves/World/held.dat"), "held"); // still being removed
    EXPECT_EQ(pb::fs::mark_state(left), pb::fs::MarkState::Abandoned);

    write_file(release, "");
    auto r = runner.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    EXPECT_EQ(entries(home / "instances"), std::set<std::string>{});
}

// What an ended process left goes whatever it holds: read-only files and
// folders too, for a launcher that permissions bind. What cannot go keeps the
// folder's mark, is named with the reason on standard error, and goes at a
// later start once nothing keeps it. What stays is held (open on Windows; as
// root, in a folder of another user's), or else its removal is refused by the
// system (the runner's --unremovable).
TEST(Setup, TheSweepTakesReadOnlyEntriesAndRetriesWhatStays) {
    TempDir home;
    auto inst = home / "instances";
    auto read_only = inst / ".install-Rr0Oo1", held_dir = inst / ".duplicate-Hh1Dd2";
    leave_mark(read_only);
    write_read_only_game_files(read_only / ".minecraft");
    leave_mark(held_dir);
    const auto stays = held_dir / "saves" / "World" / "level.dat";
    auto bound = bound_by_permissions(RunnerOptions{home.path()});
    {
        Unremovable held(stays);
        auto refusing = bound_by_permissions(RunnerOptions{home.path(), {"--unremovable", "level.dat"}});
        auto r = run_cmd(held.by_owner_too() ? bound : refusing, {Json({{"id", 1}, {"cmd", "list_instances"}})});
        ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
        EXPECT_FALSE(fs::exists(fs::symlink_status(read_only)));
        EXPECT_NE(r.stderr_text.find("[pebblehorn] clearing " + pb::fs::path_to_utf8(held_dir) +
                                     " failed (tried again at the next start): removing " +
                                     pb::fs::path_to_utf8(stays) + ": "),
                  std::string::npos)
            << r.stderr_text;
        EXPECT_EQ(pb::fs::mark_state(held_dir), pb::fs::MarkState::Abandoned);
    }
    auto r = run_cmd(bound, {Json({{"id", 1}, {"cmd", "list_instances"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(held_dir)));
}

// The player may have moved the instances to another disk and left a link in
// their place: what an ended process left in that folder is swept as in any
// instances folder, and no link inside it is followed.
TEST(Setup, ALinkedInstancesFolderIsSwept) {
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    TempDir t;
    auto home = t / "root";
    auto disk = t / "other-disk/instances";
    auto outside = t / "outside";
    write_file(outside / "keep.txt", "not ours to touch");
    leave_mark(outside);
    write_file(disk / "world/instance.json",
               R"({"id":"world","name":"World","gameVersion":"1.21.1","loader":"vanilla","memoryMb":1024,"created":1})");
    write_file(disk / "world/.minecraft/saves/World/level.dat", "the player's");
    leave_mark(disk / ".install-Zz9Yy8");
    write_file(disk / ".install-Zz9Yy8/.minecraft/mods/a.jar", std::string(4096, 'a'));
    ASSERT_TRUE(pbtest::make_symlink(outside, disk / ".install-Zz9Yy8/.minecraft/out"));
    leave_mark(disk / "claimed");
    ASSERT_TRUE(pbtest::make_symlink(outside, disk / ".duplicate-LnK123"));
    fs::create_directories(home);
    ASSERT_TRUE(pbtest::make_symlink(disk, home / "instances"));

    auto r = run_cmd({home}, {Json({{"id", 1}, {"cmd", "list_instances"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(1))["ok"].size(), 1u) << *r.reply(1);
    EXPECT_TRUE(fs::is_symlink(home / "instances"));
    EXPECT_EQ(entries(disk), (std::set<std::string>{"world", ".duplicate-LnK123"}));
    EXPECT_TRUE(fs::is_symlink(disk / ".duplicate-LnK123"));
    EXPECT_EQ(read_file(disk / "world/.minecraft/saves/World/level.dat"), "the player's");
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours to touch");
    EXPECT_TRUE(fs::exists(outside / ".pebblehorn-owner"));
}
