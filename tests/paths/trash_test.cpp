#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"
#include "paths/trash.hpp"
#include "support/permissions.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

namespace {

class Capture : public pb::events::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(m);
        events.push_back(std::string(event) + " " + pb::json::compact(payload));
    }
    std::vector<std::string> take() {
        std::lock_guard g(m);
        return std::exchange(events, {});
    }
    std::mutex m;
    std::vector<std::string> events;
};

// The data root is fixed once per process: one for every test in this binary.
const fs::path& home() {
    static TempDir dir;
    static bool set = [] {
        pbtest::set_env("PEBBLEHORN_HOME", dir.path());
        return true;
    }();
    (void)set;
    return dir.path();
}

Capture& sink() {
    static Capture c;
    static bool set = [] {
        pb::events::set_app_handle(&c);
        return true;
    }();
    (void)set;
    return c;
}

} // namespace

// The folder is gone before the answer: nothing of it is left anywhere in
// the instances folder, and the list's change is announced once.
TEST(Trash, RemovesTheFolderBeforeAnswering) {
    ASSERT_EQ(pb::data_root(), home());
    sink().take();
    write_file(home() / "instances" / "alpha" / ".minecraft" / "mods" / "a.jar", "jar");
    write_file(home() / "instances" / "alpha" / "instance.json", "{}");
    write_file(home() / "instances" / "kept" / "instance.json", "{}");
    ASSERT_TRUE(pb::trash_instance("alpha"));
    EXPECT_EQ(pbtest::instance_folders(home()), std::set<std::string>{"kept"});
    EXPECT_EQ(sink().take(), std::vector<std::string>{"pb:instances-changed {\"id\":\"alpha\"}"});
    fs::remove_all(home() / "instances" / "kept");
}

// A mark an earlier process left in the folder (placed just before it ended)
// does not stop the deletion.
TEST(Trash, AnAbandonedMarkInTheFolderIsTakenOver) {
    ASSERT_EQ(pb::data_root(), home());
    write_file(home() / "instances" / "beta" / "instance.json", "{}");
    write_file(home() / "instances" / "beta" / ".pebblehorn-owner", "pebblehorn owner 999999999\n");
    ASSERT_EQ(pb::fs::mark_state(home() / "instances" / "beta"), pb::fs::MarkState::Abandoned);
    ASSERT_TRUE(pb::trash_instance("beta"));
    EXPECT_TRUE(pbtest::instance_folders(home()).empty());
}

// A link in place of an instance folder is removed itself, never what it
// points at (inside the instances folder, so the path guard lets it by).
TEST(Trash, ALinkInPlaceOfTheFolderIsRemovedItself) {
    ASSERT_EQ(pb::data_root(), home());
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    write_file(home() / "instances" / "gamma" / "instance.json", "{}");
    fs::create_directory_symlink(home() / "instances" / "gamma", home() / "instances" / "alias");
    ASSERT_TRUE(pb::trash_instance("alias"));
    EXPECT_EQ(pbtest::instance_folders(home()), std::set<std::string>{"gamma"});
    EXPECT_EQ(read_file(home() / "instances" / "gamma" / "instance.json"), "{}");
    fs::remove_all(home() / "instances" / "gamma");
}

// The trash is purged whatever the deleted instance held (a config file kept
// from being reset, a world copied from a disc), by a launcher that
// permissions bind.
TEST(Trash, APurgeTakesReadOnlyEntries) {
    TempDir t;
    auto entry = t / "gamma-1700000000000";
    write_read_only_game_files(entry / ".minecraft");
    auto answer = bound_by_permissions([&] {
        pb::purge_dir(entry);
        return std::string(pb::fs::exists(entry, pb::fs::Follow::No) ? "stayed" : "purged");
    });
    EXPECT_EQ(answer, "purged");
}

TEST(Trash, Refusals) {
    ASSERT_EQ(pb::data_root(), home());
    sink().take();
    TempDir outside;
    fs::create_directories(home() / "instances");
    std::error_code no_link;  // Wine 8 makes no symbolic links: the other cases hold
    fs::create_directory_symlink(outside.path(), home() / "instances" / "escape", no_link);
    struct Case { std::string id, err; };
    std::vector<Case> cases = {
        {"ghost", "missing " + (home() / "instances" / "ghost").string() + ": " + pbtest::missing_file()},
        {"../x", "unsafe file name rejected: ../x"},
        {"  ", "unsafe file name rejected:   "},
    };
    if (!no_link) cases.push_back({"escape", "path is outside the Pebblehorn folder"});
    for (const auto& c : cases) {
        auto st = pb::trash_instance(c.id);
        ASSERT_FALSE(st) << c.id;
        EXPECT_EQ(st.error().to_string(), c.err);
    }
    EXPECT_TRUE(sink().take().empty());
    EXPECT_TRUE(fs::exists(outside.path()));
    fs::remove(home() / "instances" / "escape");
}

TEST(Trash, PurgeNeverFollowsSymbolicLinks) {
    TempDir t, outside;
    write_file(outside / "keep" / "precious.txt", "keep me");
    write_file(outside / "single.txt", "keep me too");
    write_file(t / "tree" / "a" / "b" / "c.txt", "gone");
    std::error_code ec;
    fs::create_directory_symlink(outside / "keep", t / "tree" / "a" / "dirlink", ec);
    // Wine 8: "cannot create symlink: Function not implemented".
    if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    fs::create_symlink(outside / "single.txt", t / "tree" / "filelink");
    fs::create_directory_symlink(outside.path(), t / "tree" / "a" / "b" / "up");
    pb::purge_dir(t / "tree");
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "tree")));
    EXPECT_EQ(read_file(outside / "keep" / "precious.txt"), "keep me");
    EXPECT_EQ(read_file(outside / "single.txt"), "keep me too");

    // A link given as the folder itself is removed, not followed.
    fs::create_directory_symlink(outside / "keep", t / "link");
    pb::purge_dir(t / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "link")));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
}

// A deletion needs no .trash folder: a file of that name changes nothing.
TEST(Trash, AFileNamedTrashDoesNotStopADeletion) {
    ASSERT_EQ(pb::data_root(), home());
    fs::remove_all(home() / ".trash");
    write_file(home() / ".trash", "a file in the way");
    fs::create_directories(home() / "instances" / "delta");
    auto st = pb::trash_instance("delta");
    EXPECT_EQ(read_file(home() / ".trash"), "a file in the way");
    fs::remove(home() / ".trash");
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_FALSE(fs::exists(home() / "instances" / "delta"));
}

TEST(Trash, AFileNamedTrashIsLeftAloneAtStart) {
    TempDir h;
    write_file(h / ".trash", "not a folder");
    auto reply = call_cmd({h.path()}, "get_settings");
    EXPECT_TRUE(reply.contains("ok"));
    EXPECT_EQ(read_file(h / ".trash"), "not a folder");
}

TEST(DataRoot, FixedFoldersAndInstanceFolders) {
    ASSERT_EQ(pb::data_root(), home());
    EXPECT_EQ(pb::instances_dir(), home() / "instances");
    EXPECT_EQ(pb::meta_dir(), home() / "meta");
    EXPECT_EQ(pb::cache_dir(), home() / "cache");
    EXPECT_EQ(pb::backgrounds_dir(), home() / "backgrounds");
    EXPECT_EQ(*pb::instance_dir("  my pack \t"), home() / "instances" / "my pack");
    EXPECT_EQ(pb::instance_dir("a/b").error().to_string(), "unsafe file name rejected: a/b");
    EXPECT_EQ(*pb::extras::skin_path(" acc "), home() / "skins" / "acc.png");
    // Set once: a later change of the environment changes nothing.
    pbtest::set_env("PEBBLEHORN_HOME", "/elsewhere");
    EXPECT_EQ(pb::data_root(), home());
    pbtest::set_env("PEBBLEHORN_HOME", home());
}
