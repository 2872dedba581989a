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
    return out;
}

class Capture : public pb::app::EventSink {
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
    ::setenv("PEBBLEHORN_HOME", home.path().c_str(), 1);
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
    static Capture events;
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
