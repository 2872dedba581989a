// delete_instance.
#include <future>
#include <map>
#include <set>
#include <cerrno>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/fs.hpp"
#include "helpers.hpp"
#include "instances/instance.hpp"
#include "instances/commands.hpp"
#include "launch/running.hpp"
#include "support/permissions.hpp"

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

// An instance goes whatever it holds: a mod's config file marked read-only
// so that the mod stops resetting it, a world folder a tool left at 0555.
// The launcher runs bound by permissions as an ordinary user is.
TEST(DeleteInstance, ReadOnlyFilesAndFoldersGoToo) {
    TempDir home;
    write_instance(home, "a");
    pbtest::write_read_only_game_files(game_dir(home, "a"));
    pbtest::make_read_only(home / "instances" / "a"); // the instance's own folder too
    auto bound = pbtest::bound_by_permissions(pbtest::RunnerOptions{home.path()});
    auto run = pbtest::run_cmd(bound, {invocation(1, "delete_instance", Json({{"id", "a"}}))});
    ASSERT_TRUE(run.reply(1) && run.reply(1)->contains("ok")) << run.stderr_text;
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{});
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

namespace {

// A folder on another file system than `near` (Linux's /dev/shm when it is one
// and can be written), removed with what it holds; none where there is no such
// file system.
class OtherDiskDir {
public:
    explicit OtherDiskDir(const fs::path& near) {
#ifndef _WIN32
        auto here = pb::fs::probe(near), shm = pb::fs::probe("/dev/shm", pb::fs::Follow::Yes);
        if (!here || !shm || shm->kind != pb::fs::Kind::Dir || shm->id.device == here->id.device) return;
        std::string tmpl = "/dev/shm/pebblehorn-test-XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
#else
        (void)near;
#endif
    }
    ~OtherDiskDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A world of a few files in the game folder, and its files by relative path.
std::map<std::string, std::string> write_world(const TempDir& home, const std::string& id) {
    write_instance(home, id);
    std::map<std::string, std::string> files = {
        {"saves/World/level.dat", "level"},           {"saves/World/region/r.0.0.mca", std::string(4096, 'r')},
        {"saves/World/region/r.0.1.mca", "region"}, {"config/mod.toml", "keep = true"},
        {"options.txt", "fov:0.5"},
    };
    for (const auto& [rel, text] : files) pbtest::write_file(game_dir(home, id) / rel, text);
    files["../instance.json"] = pbtest::read_file(instance_dir(home, id) / "instance.json");
    return files;
}

} // namespace

// A deletion cut off at any step, with the instances folder on another disk
// than the data root (moved there by the player and linked back, so that no
// rename out of it can work): after the next start the instance is listed
// whole, or it is gone and nothing of it is left. The steps: the folder
// mark written but not yet in place, marked, moved aside, part way through
// its removal, emptied, unmarked. An instance left whole can be deleted.
TEST(DeleteInstance, ACutAtAnyStepLeavesTheInstanceWholeOrGone) {
    struct Cut {
        const char* kill_at; // empty: not cut
        bool gone;
    } cuts[] = {{"mark-written", false},    {"delete-marked", false},   {"delete-moved", true},
                {"tree-file-removed", true}, {"staging-emptied", true}, {"staging-unmarked", true},
                {"", true}};
    TempDir probe_home;
    OtherDiskDir probe(probe_home.path());
    // Where a second file system is at hand the instances folder is moved
    // there; everywhere the file layer's seam takes it as another disk too.
    for (bool real_disk : {false, true}) {
        if (real_disk && probe.path().empty()) continue;
        for (const auto& c : cuts) {
            SCOPED_TRACE(std::string(real_disk ? "second file system, " : "seam, ") + "cut at " + c.kill_at);
            TempDir home;
            OtherDiskDir other(home.path());
            std::vector<std::string> args;
            if (real_disk) {
                fs::create_directory_symlink(other.path(), home / "instances");
            } else {
                fs::create_directories(home / "instances");
                args = {"--other-disk", (home / "instances").string()};
            }
            auto files = write_world(home, "world");
            write_instance(home, "other");
            const auto uncut = args;
            if (*c.kill_at) args.insert(args.end(), {"--kill-at", c.kill_at});
            auto run = pbtest::run_cmd({home.path(), args}, {invocation(1, "delete_instance", Json({{"id", "world"}}))});
            if (*c.kill_at) {
                ASSERT_EQ(run.reply(1), nullptr) << "the runner was not cut off: " << run.stderr_text;
                // A mark is whole or absent: cut off while it is written, none.
                if (std::string_view(c.kill_at) == "mark-written")
                    EXPECT_EQ(pbtest::names_in(instance_dir(home, "world")),
                              (std::vector<std::string>{".minecraft", "instance.json"}));
            } else {
                ASSERT_TRUE(run.reply(1) && run.reply(1)->contains("ok")) << run.stderr_text;
            }

            std::set<std::string> ids;
            for (const auto& i : ok(home, "list_instances")) ids.insert(i["id"].get<std::string>());
            if (c.gone) {
                EXPECT_EQ(ids, std::set<std::string>{"other"});
                EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"other"});
                continue;
            }
            EXPECT_EQ(ids, (std::set<std::string>{"other", "world"}));
            EXPECT_EQ(pbtest::instance_folders(home.path()), (std::set<std::string>{"other", "world"}));
            for (const auto& [rel, text] : files) EXPECT_EQ(pbtest::read_file(game_dir(home, "world") / rel), text) << rel;
            for (const auto& e : fs::directory_iterator(instance_dir(home, "world")))
                EXPECT_FALSE(e.path().filename().string().starts_with(".pebblehorn-owner")) << e.path();
            auto again =
                pbtest::run_cmd({home.path(), uncut}, {invocation(1, "delete_instance", Json({{"id", "world"}}))});
            ASSERT_TRUE(again.reply(1) && again.reply(1)->contains("ok")) << again.stderr_text;
            EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"other"});
        }
    }
}

// A folder that cannot be moved aside (here it is taken as a disk of its own)
// is not deleted at all: the error is answered and the instance stays whole,
// without the launcher's mark (looked for at once: the next start would take
// a mark left behind out again).
TEST(DeleteInstance, AFolderThatCannotBeMovedAsideStaysWhole) {
    TempDir home;
    auto files = write_world(home, "world");
    auto run = pbtest::run_cmd({home.path(), {"--other-disk", instance_dir(home, "world").string()}},
                               {invocation(1, "delete_instance", Json({{"id", "world"}}))});
    ASSERT_TRUE(run.reply(1) && run.reply(1)->contains("err")) << run.stderr_text;
    std::string error = run.reply(1)->at("err");
    EXPECT_EQ(error.rfind("deleting " + pb::fs::path_to_utf8(instance_dir(home, "world")) + ": ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(instance_dir(home, "world") / ".pebblehorn-owner"));
    EXPECT_TRUE(changed_before_reply(run, 1).empty());
    for (const auto& [rel, text] : files) EXPECT_EQ(pbtest::read_file(game_dir(home, "world") / rel), text) << rel;
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"world"});
    EXPECT_EQ(ok(home, "list_instances").size(), 1u);
}

// What a deletion whose files cannot all go answers, run as `runner`: an
// error, never ok, that says the instance was deleted and that what is left
// goes at the next start, then names the file that stayed and why. The
// instance has left the list, and what is left of it stays marked, so a
// later start removes it once it can (not this runner).
namespace {
void expect_left_marked(const TempDir& home, const pbtest::RunnerOptions& runner, unsigned windows_code = 5) {
    auto run = pbtest::run_cmd(runner, {invocation(1, "delete_instance", Json({{"id", "world"}}))});
    ASSERT_TRUE(run.reply(1) && run.reply(1)->contains("err")) << run.stderr_text;
    std::string error = run.reply(1)->at("err");
    EXPECT_TRUE(error.starts_with("The instance was deleted; what is left of it goes at the next start: removing " +
                                  pb::fs::path_to_utf8(home / "instances" / ".delete-")))
        << error;
    EXPECT_TRUE(error.ends_with(pbtest::os_error(EACCES, windows_code))) << error;
    EXPECT_EQ(changed_before_reply(run, 1), Ids{"world"});
    auto left = pbtest::instance_folders(home.path());
    left.erase("other");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind(".delete-", 0), 0u) << *left.begin();
    EXPECT_EQ(pb::fs::mark_state(home / ("instances/" + *left.begin())), pb::fs::MarkState::Abandoned);

    auto listed = pbtest::run_cmd(runner, {invocation(1, "list_instances")});
    ASSERT_TRUE(listed.reply(1) && listed.reply(1)->contains("ok")) << listed.stderr_text;
    EXPECT_EQ(listed.reply(1)->at("ok").size(), 1u);
}
} // namespace

// Here the system refuses the removal of one file of the world (the runner's
// --unremovable), wherever the tests run.
TEST(DeleteInstance, AFileTheSystemRefusesAnswersAnError) {
    TempDir home;
    write_world(home, "world");
    write_instance(home, "other");
    pbtest::write_file(game_dir(home, "world") / "saves/World/level.dat_old", "kept");
    expect_left_marked(home, {home.path(), {"--unremovable", "level.dat_old"}});
    // A start that can remove it does.
    EXPECT_EQ(ok(home, "list_instances").size(), 1u);
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"other"});
}

#ifndef _WIN32
// Here a folder inside the world belongs to another user than the one the
// launcher runs as (root, which the test needs to set that up; the launcher
// runs as nobody through setpriv).
TEST(DeleteInstance, FilesThatCannotGoAnswerAnError) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
    TempDir home;
    write_world(home, "world");
    write_instance(home, "other");
    const uid_t nobody = 65534;
    auto give = [&](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), nobody, nobody), 0) << p; };
    give(home.path());
    for (const auto& e : fs::recursive_directory_iterator(home.path())) give(e.path());
    pbtest::write_file(game_dir(home, "world") / "saves/World/locked/level.dat_old", "root's"); // root's own

    pbtest::RunnerOptions as_nobody{home.path(), {"--reuid=65534", "--regid=65534", "--clear-groups", PB_CMD_RUNNER}};
    as_nobody.binary = "/usr/bin/setpriv";
    expect_left_marked(home, as_nobody);
    // A start that can remove it (the owner of that folder) does.
    EXPECT_EQ(ok(home, "list_instances").size(), 1u);
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"other"});
}
#endif

#ifdef _WIN32
namespace {
// Windows' codes for a file or folder in use.
constexpr unsigned kAccessDenied = 5, kSharingViolation = 32;

// A deletion that Windows refuses because another program holds the folder or
// a file in it (code `windows_code`): nothing is deleted, the answer says so,
// and the instance stays whole without the launcher's mark.
void expect_refused_in_use(const TempDir& home, unsigned windows_code) {
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "delete_instance", Json({{"id", "world"}}))});
    ASSERT_TRUE(run.reply(1) && run.reply(1)->contains("err")) << run.stderr_text;
    EXPECT_EQ(run.reply(1)->at("err"), "deleting " + pb::fs::path_to_utf8(instance_dir(home, "world")) +
                                           ": a file in it, or the folder itself, is in use by another program: " +
                                           pbtest::os_error(EBUSY, windows_code));
    EXPECT_FALSE(fs::exists(instance_dir(home, "world") / ".pebblehorn-owner"));
    EXPECT_TRUE(changed_before_reply(run, 1).empty());
    EXPECT_EQ(pbtest::instance_folders(home.path()), (std::set<std::string>{"other", "world"}));
}
} // namespace

// A command prompt working in the instance's folder holds the folder itself
// open, without delete sharing: Windows renames it no more.
TEST(DeleteInstance, AFolderOpenInAnotherProgramStaysWholeAndSaysSo) {
    TempDir home;
    auto files = write_world(home, "world");
    write_instance(home, "other");
    {
        pbtest::FolderInUse held(instance_dir(home, "world"));
        ASSERT_TRUE(held.held());
        expect_refused_in_use(home, kSharingViolation);
    }
    for (const auto& [rel, text] : files) EXPECT_EQ(pbtest::read_file(game_dir(home, "world") / rel), text) << rel;
    EXPECT_EQ(ok(home, "list_instances").size(), 2u);
}

// A file of the instance open in another program (an editor, Explorer's
// preview, an antivirus) without delete sharing. Windows renames no folder
// while a file in it is open: nothing is deleted, and the answer says why.
// Wine renames the folder all the same: the instance leaves the list, and the
// open file stays, marked, until a start once it is closed.
TEST(DeleteInstance, AFileOpenInAnotherProgramIsToldOf) {
    TempDir home;
    write_world(home, "world");
    write_instance(home, "other");
    {
        pbtest::Unremovable held(game_dir(home, "world") / "saves/World/level.dat_old");
        if (pbtest::under_wine()) {
            expect_left_marked(home, {home.path()}, kSharingViolation);
        } else {
            expect_refused_in_use(home, kAccessDenied);
        }
    }
    ok(home, "list_instances");
    const std::set<std::string> left =
        pbtest::under_wine() ? std::set<std::string>{"other"} : std::set<std::string>{"other", "world"};
    EXPECT_EQ(pbtest::instance_folders(home.path()), left);
}
#endif
