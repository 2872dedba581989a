#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "core/events.hpp"
#include "core/fs.hpp"
#include "paths/paths.hpp"
#include "paths/trash.hpp"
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

template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 200; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return cond();
}

std::vector<fs::path> trash_entries() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(home() / ".trash", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

} // namespace

TEST(Trash, MovesTheFolderAsideThenPurgesIt) {
    ASSERT_EQ(pb::data_root(), home());
    sink().take();
    write_file(home() / "instances" / "alpha" / ".minecraft" / "mods" / "a.jar", "jar");
    auto before = trash_entries().size();
    ASSERT_TRUE(pb::trash_instance("alpha"));
    EXPECT_FALSE(fs::exists(home() / "instances" / "alpha"));
    EXPECT_EQ(sink().take(), std::vector<std::string>{"pb:instances-changed {\"id\":\"alpha\"}"});
    EXPECT_TRUE(eventually([&] { return trash_entries().size() == before; })) << "purge did not finish";
}

// The purge is held back, so the entry is always there to be looked at.
std::promise<fs::path>* g_trashed = nullptr;

TEST(Trash, EntryNameIsTheIdAndMilliseconds) {
    ASSERT_EQ(pb::data_root(), home());
    write_file(home() / "instances" / "beta" / "f" / "1", "x");
    std::promise<fs::path> trashed;
    g_trashed = &trashed;
    pb::set_trash_purge([](const fs::path& entry) { g_trashed->set_value(entry); });
    auto before = pb::fs::unix_now_ms();
    auto st = pb::trash_instance("beta");
    auto after = pb::fs::unix_now_ms();
    auto moved = trashed.get_future();
    bool started = moved.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    pb::set_trash_purge(nullptr);
    ASSERT_TRUE(st);
    ASSERT_TRUE(started) << "no purge was started";
    fs::path entry = moved.get();
    EXPECT_EQ(entry.parent_path(), home() / ".trash");
    std::smatch m;
    std::string name = entry.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex("beta-([0-9]{13})"))) << name;
    auto ms = std::stoll(m[1]);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(read_file(entry / "f" / "1"), "x");
    pb::purge_dir(entry);
    EXPECT_FALSE(fs::exists(entry));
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

TEST(Trash, TrashFolderThatCannotBeMadeAnswersTheSystemError) {
    ASSERT_EQ(pb::data_root(), home());
    fs::remove_all(home() / ".trash");
    write_file(home() / ".trash", "a file in the way");
    fs::create_directories(home() / "instances" / "gamma");
    auto st = pb::trash_instance("gamma");
    fs::remove(home() / ".trash");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "Not a directory (os error 20)"); // bare, no context
    EXPECT_TRUE(fs::exists(home() / "instances" / "gamma"));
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
