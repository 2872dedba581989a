#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "app/setup.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"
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

TEST(Setup, InstancesFolderThatCannotBeMadeEndsStartUp) {
    TempDir t;
    write_file(t / "file", "");
    auto r = run_cmd({t / "file" / "root"}, {});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text.rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << r.stderr_text;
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
    static SetupEvents events;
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

// What a process that was cut off left behind goes at the next start: partial
// downloads, temporary files of saves, staging folders and empty claimed
// instance folders. Only names this program makes, only inside the data root:
// links are not followed, so nothing outside is touched.
TEST(Setup, ScrapsOfAnEarlierProcessAreSwept) {
    TempDir t;
    auto home = t / "root";
    auto outside = t / "outside";
    const std::vector<std::string> outside_files = {"far.jar.part", "far.99-0.json.tmp", ".duplicate-AbC123/x"};
    for (const auto& f : outside_files) write_file(outside / f, "not ours to touch");
    auto real = home / "instances" / "real";
    write_file(real / "instance.json",
               R"({"id":"real","name":"Real","gameVersion":"1.21.1","loader":"vanilla","memoryMb":1024,"created":1})");
    const std::vector<std::string> scraps = {
        "instances/real/.minecraft/mods/sodium.jar.part",     // a cut-off download
        "instances/real/instance.4242-0.json.tmp",             // a save cut off before its rename
        "instances/real/.minecraft/options.4242-3.txt.tmp",
        "instances/real/.minecraft/saves/W/datapacks/t.zip.part",
        "meta/libraries/org/x/x-1.jar.part",
        "settings.4242-7.json.tmp",
        "meta/runtimes/java-21/.complete.4242-0.tmp",
        "cache/packs/abc.mrpack.4242-1.download",
        "instances/.duplicate-a1B2c3/.minecraft/saves/big.dat", // an interrupted copy
        "instances/.install-Zz9Yy8/0",                           // an interrupted install
    };
    for (const auto& f : scraps) write_file(home / f, "scrap");
    fs::create_directories(home / "instances" / "big-copy");   // claimed, never written
    fs::create_directories(home / "instances" / "big-copy-2");
    const std::vector<std::string> kept = {
        "instances/real/.minecraft/mods/keep.jar", "instances/real/.minecraft/notes.part.txt",
        "instances/real/.minecraft/mods/.part",    "instances/real/.minecraft/backup.json.tmp",
        "instances/.duplicate-toolong1/x",         "instances/mine/readme.txt",
    };
    for (const auto& f : kept) write_file(home / f, "kept");
    // Links out of the data root, under names the sweep looks for.
    fs::create_directories(home / "instances" / "real" / ".minecraft" / "mods");
    std::error_code ec;
    fs::create_symlink(outside, home / "instances" / "real" / ".minecraft" / "linked", ec);
    // Wine 8: "cannot create symlink: Function not implemented".
    if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    fs::create_symlink(outside, home / "instances" / ".install-LnK123");
    fs::create_symlink(outside / "far.jar.part", home / "instances" / "real" / ".minecraft" / "mods" / "ln.jar.part");
    fs::create_symlink(outside, home / "meta" / "outside");

    auto r = run_cmd({home}, {Json({{"id", 1}, {"cmd", "duplicate_instance"}, {"args", {{"id", "real"}, {"name", "Big Copy"}}}})});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    for (const auto& f : scraps) EXPECT_FALSE(fs::exists(fs::symlink_status(home / f))) << f;
    EXPECT_FALSE(fs::exists(home / "instances" / ".duplicate-a1B2c3"));
    EXPECT_FALSE(fs::exists(home / "instances" / ".install-Zz9Yy8"));
    EXPECT_FALSE(fs::exists(home / "instances" / "big-copy-2"));
    for (const auto& f : kept) EXPECT_EQ(read_file(home / f), "kept") << f;
    for (const auto& f : outside_files) EXPECT_EQ(read_file(outside / f), "not ours to touch") << f;
    EXPECT_TRUE(fs::is_symlink(home / "instances" / ".install-LnK123"));
    // The freed name is taken again by the next copy.
    ASSERT_NE(r.reply(1), nullptr);
    EXPECT_EQ((*r.reply(1))["ok"]["id"], "big-copy") << *r.reply(1);
}

// An instance folder whose creation was cut off before its record was written
// (the game folder with its empty subfolders, maybe the record's temporary
// file) is swept, so the next instance of that name gets the id back. A
// folder holding anything else without a record is the player's and stays.
TEST(Setup, AnInstanceCutOffWhileBeingMadeIsSwept) {
    TempDir t;
    auto home = t / "root";
    auto inst = home / "instances";
    const char* six[] = {"mods", "resourcepacks", "shaderpacks", "saves", "screenshots", "config"};
    for (const char* sub : six) fs::create_directories(inst / "imp/.minecraft" / sub);
    write_file(inst / "imp/instance.4242-0.json.tmp", "{\"id\":\"imp\"");
    fs::create_directories(inst / "half/.minecraft/mods"); // cut off between two folders
    struct Kept {
        std::string folder;
        std::string file; // what it holds besides the fresh game folder
    };
    const std::vector<Kept> kept = {
        {"world-kept", ".minecraft/saves/W/level.dat"},
        {"other-folder", ".minecraft/versions/x.json"},
        {"other-file", "notes.txt"},
    };
    for (const auto& k : kept) {
        for (const char* sub : six) fs::create_directories(inst / k.folder / ".minecraft" / sub);
        write_file(inst / k.folder / k.file, "the player's");
    }
    auto r = run_cmd({home}, {Json({{"id", 1}, {"cmd", "create_instance"},
                                    {"args", {{"name", "Imp"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}}}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(1))["ok"]["id"], "imp") << *r.reply(1);
    EXPECT_FALSE(fs::exists(inst / "half"));
    EXPECT_FALSE(fs::exists(inst / "imp/instance.4242-0.json.tmp"));
    for (const auto& k : kept) EXPECT_EQ(read_file(inst / k.folder / k.file), "the player's") << k.folder;
}
