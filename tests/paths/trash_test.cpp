#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"
#include "paths/scraps.hpp"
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
        {
            std::lock_guard g(m);
            events.push_back(std::string(event) + " " + pb::json::compact(payload));
        }
        if (on_emit) on_emit();
    }
    std::function<void()> on_emit; // run after each event is taken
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

// A mark whose text was cut off (a process ended between making the file and
// writing it, or a power cut lost the text) and that nobody holds is an
// abandoned mark too: the deletion takes it over and the instance goes.
TEST(Trash, AMarkCutOffWhileWrittenIsTakenOver) {
    ASSERT_EQ(pb::data_root(), home());
    for (const std::string text : {std::string(), std::string("pebblehorn ow"), std::string(24, '\0')}) {
        SCOPED_TRACE("a mark of " + std::to_string(text.size()) + " bytes");
        write_file(home() / "instances" / "cut" / "instance.json", "{}");
        write_file(home() / "instances" / "cut" / ".minecraft" / "saves" / "World" / "level.dat", "level");
        write_file(home() / "instances" / "cut" / ".pebblehorn-owner", text);
        EXPECT_EQ(pb::fs::mark_state(home() / "instances" / "cut"), pb::fs::MarkState::Abandoned);
        auto st = pb::trash_instance("cut");
        EXPECT_TRUE(st) << st.error().to_string();
        EXPECT_TRUE(pbtest::instance_folders(home()).empty());
        fs::remove_all(home() / "instances" / "cut");
    }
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

namespace {

// Every entry below `dir`, by its path relative to it.
std::set<std::string> tree_of(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().lexically_relative(dir).generic_string());
    return out;
}

// The start of a second data folder, whose instances folder is this
// program's own, run from inside a deletion under way (at its first
// removal, through the file layer's seam), and what it found and left.
struct OtherStart {
    fs::path home;
    bool ran = false;
    pbtest::RunResult run;
    pb::fs::MarkState mark = pb::fs::MarkState::None; // of the folder being deleted, as the start began
    std::set<std::string> before, after;              // what that folder held before and after the start
};
OtherStart* g_other_start = nullptr;

int start_the_other_once(std::string_view call, const fs::path&, const fs::path&) {
    if (call != "remove" || !g_other_start || g_other_start->ran) return 0;
    auto& seen = *g_other_start;
    seen.ran = true;
    fs::path aside;
    for (const auto& e : fs::directory_iterator(home() / "instances"))
        if (e.path().filename().string().starts_with(".delete-")) aside = e.path();
    if (aside.empty()) return 0;
    seen.mark = pb::fs::mark_state(aside);
    seen.before = tree_of(aside);
    seen.run = pbtest::run_cmd({seen.home}, {pbtest::invocation(1, "list_instances")});
    seen.after = tree_of(aside);
    return 0;
}

} // namespace

// Two data folders whose instances folders are one (each links to it): a
// launcher of the other data folder starts while this one deletes an
// instance. Its start leaves the folder being deleted alone: the deletion
// holds that folder's mark again as soon as it is renamed, and the folder's
// name says that its process runs. The deletion answers that it went, and
// the other start names nothing it failed to clear.
TEST(Trash, AStartOfAnotherDataFolderLeavesAFolderBeingDeletedAlone) {
    ASSERT_EQ(pb::data_root(), home());
    sink().take();
    write_file(home() / "instances" / "shared" / "instance.json", "{}");
    for (int i = 0; i < 4; ++i) {
        auto world = home() / "instances" / "shared" / ".minecraft" / "saves" / ("World" + std::to_string(i));
        write_file(world / "level.dat", "level");
        write_file(world / "region" / "r.0.0.mca", "region");
    }
    // (Under Wine, removing the link takes an empty folder it points at along.)
    write_file(home() / "instances" / "bystander" / "instance.json", "{}");
    TempDir other;
    if (auto why = pbtest::link_folder(home() / "instances", other / "instances")) GTEST_SKIP() << *why;
    OtherStart seen{other.path()};
    g_other_start = &seen;
    pb::fs::set_fault_seam(start_the_other_once);
    auto st = pb::trash_instance("shared");
    pb::fs::set_fault_seam(nullptr);
    g_other_start = nullptr;
    pbtest::remove_folder_link(other / "instances");

    ASSERT_TRUE(st) << st.error().to_string();
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.mark, pb::fs::MarkState::Held);
    ASSERT_NE(seen.run.reply(1), nullptr) << seen.run.stderr_text;
    EXPECT_EQ(seen.run.stderr_text.find("clearing"), std::string::npos) << seen.run.stderr_text;
    EXPECT_TRUE(seen.before.contains(".minecraft/saves/World3/level.dat"))
        << ::testing::PrintToString(seen.before);
    EXPECT_EQ(seen.after, seen.before);
    for (const auto& e : fs::directory_iterator(home() / "instances"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".delete-")) << e.path();
    EXPECT_FALSE(fs::exists(home() / "instances" / "shared"));
    fs::remove_all(home() / "instances" / "bystander");
}

#ifndef _WIN32
namespace {
// Holds each removal at the entry kRendezvous until both removals got there,
// so that both walk the tree at once (and neither finds it gone before it
// began).
constexpr const char* kRendezvous = "rendezvous";
std::atomic<int> g_at_rendezvous{0};
int meet_at_rendezvous(std::string_view call, const fs::path& path, const fs::path&) {
    if (call != "remove" || path != kRendezvous) return 0;
    ++g_at_rendezvous;
    for (int i = 0; i < 10000 && g_at_rendezvous < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
} // namespace

// Two data folders may share one instances folder, and so two processes may
// remove one tree at once (two starts sweeping what an ended process left):
// each takes what it finds, and an entry the other took first counts as
// removed, so neither answers that anything stayed. (Not on Windows, where a
// file the other removal deleted stays in its folder until that removal's
// handle to it is closed: such a folder is not empty yet, and what stays is
// tried again at the next start.)
TEST(Trash, TwoRemovalsOfOneTreeAtOnceBothSayItWent) {
    struct Removal {
        const char* name;
        pb::Status (*remove)(const fs::path&);
        bool marked;
    };
    pb::fs::set_fault_seam(meet_at_rendezvous);
    for (const auto& r : {Removal{"tree", pb::fs::remove_tree, false},
                          Removal{"marked tree", pb::fs::remove_marked_tree, true}}) {
        SCOPED_TRACE(r.name);
        for (int round = 0; round < 8; ++round) {
            TempDir t;
            auto tree = t / ".delete-1-abcdef";
            for (int i = 0; i < 80; ++i) {
                auto world = tree / "saves" / ("World" + std::to_string(i));
                write_file(world / "level.dat", "level");
                write_file(world / "region" / "r.0.0.mca", "region");
                write_file(world / "data" / "raids.dat", "raids");
            }
            write_file(tree / kRendezvous, "");
            if (r.marked) write_file(tree / ".pebblehorn-owner", "pebblehorn owner 1\n");
            g_at_rendezvous = 0;
            auto other = std::async(std::launch::async, [&] { return r.remove(tree); });
            auto mine = r.remove(tree);
            auto theirs = other.get();
            EXPECT_EQ(g_at_rendezvous, 2);
            EXPECT_TRUE(mine) << mine.error().to_string();
            EXPECT_TRUE(theirs) << theirs.error().to_string();
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
        }
    }
    pb::fs::set_fault_seam(nullptr);
}
#endif

// Another removal (a start of a data folder that shares the instances folder)
// may take the whole folder being deleted between its rename and its
// removal: the instance is gone all the same, and the deletion says so.
TEST(Trash, AFolderAnotherRemovalTookMeanwhileIsDeleted) {
    ASSERT_EQ(pb::data_root(), home());
    sink().take();
    write_file(home() / "instances" / "taken" / ".minecraft" / "saves" / "World" / "level.dat", "level");
    sink().on_emit = [] {
        for (const auto& e : fs::directory_iterator(home() / "instances"))
            if (e.path().filename().string().starts_with(".delete-")) fs::remove_all(e.path());
    };
    auto st = pb::trash_instance("taken");
    sink().on_emit = nullptr;
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(sink().take(), std::vector<std::string>{"pb:instances-changed {\"id\":\"taken\"}"});
    EXPECT_FALSE(fs::exists(home() / "instances" / "taken"));
}

// Two starts that share an instances folder may sweep one folder an ended
// process left at once: a folder the other start took whole meanwhile (here
// while this one finished the work its process had decided on) is no
// failure to report.
TEST(Trash, ASweptFolderAnotherStartTookMeanwhileIsNoFailure) {
    TempDir root;
    auto left = root / "instances" / ".install-Zz9Yy8";
    write_file(left / ".minecraft" / "mods" / "a.jar", "staged");
    write_file(left / ".pebblehorn-owner", "pebblehorn owner 2000000000\n");
    ASSERT_EQ(pb::fs::mark_state(left), pb::fs::MarkState::Abandoned);
    testing::internal::CaptureStderr();
    pb::sweep_scraps(root.path(), [](const fs::path& dir) {
        fs::remove_all(dir);
        return true;
    });
    auto said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    EXPECT_FALSE(fs::exists(left));
}

// A folder named by this process's own id, whose mark nobody holds, was left
// by an earlier process that had the same id (in a container the launcher
// often gets the same one at every start): this process holds the marks of
// all its own folders, so the start's sweep removes it at once.
TEST(Trash, AFolderNamedByThisProcessWithAnUnheldMarkIsSweptAtTheStart) {
    TempDir root;
    const auto left = root / "instances" / (".delete-" + std::to_string(pb::fs::process_id()) + "-Ab12Cd");
    write_file(left / ".minecraft" / "saves" / "World" / "level.dat", "being removed");
    write_file(left / ".pebblehorn-owner", "pebblehorn owner " + std::to_string(pb::fs::process_id()) + "\n");
    ASSERT_EQ(pb::fs::mark_state(left), pb::fs::MarkState::Abandoned);
    // What the start finds before its first answer, and removes after it.
    const auto found = pb::find_left_deletes(root.path());
    ASSERT_EQ(found, std::vector<fs::path>{left});
    for (const auto& dir : found) pb::remove_left_delete(dir);
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
}
