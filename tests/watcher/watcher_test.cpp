#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "instances/watcher.hpp"
#include "support/testing.hpp"

using namespace pbtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Records every reported id with the time it arrived.
struct Reports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Clock::time_point>> got;

    void add(const std::string& id) {
        std::lock_guard g(m);
        got.emplace_back(id, Clock::now());
        cv.notify_all();
    }
    // Waits (polling, generous bound) until `id` has been reported `n` times.
    bool wait_for(const std::string& id, size_t n = 1, std::chrono::milliseconds bound = 5000ms) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, bound, [&] { return count_locked(id) >= n; });
    }
    size_t count(const std::string& id) {
        std::lock_guard g(m);
        return count_locked(id);
    }
    std::vector<Clock::time_point> times(const std::string& id) {
        std::lock_guard g(m);
        std::vector<Clock::time_point> out;
        for (auto& [i, t] : got)
            if (i == id) out.push_back(t);
        return out;
    }

private:
    size_t count_locked(const std::string& id) {
        size_t n = 0;
        for (auto& [i, t] : got) n += i == id;
        return n;
    }
};

struct Fixture {
    TempDir dir;
    Reports reports;
    std::unique_ptr<pb::instances::FolderWatcher> watcher;

    explicit Fixture(const std::vector<std::string>& instances = {}) {
        for (const auto& id : instances) fs::create_directories(root() / id / ".minecraft" / "mods");
        auto w = pb::instances::FolderWatcher::start(root(), [this](const std::string& id) { reports.add(id); });
        EXPECT_TRUE(w) << (w ? "" : w.error().to_string());
        if (w) watcher = std::move(*w);
    }
    fs::path root() const {
        auto p = dir / "instances";
        fs::create_directories(p);
        return p;
    }
    fs::path mc(const std::string& id) const { return root() / id / ".minecraft"; }
};

// Wine 8's ReadDirectoryChangesW over a tree reports nothing from folders that
// already existed when the watch began (measured with a bare Win32 program: a
// file written in such a folder gives no event, one in a folder made after the
// watch does). Windows itself reports the whole tree. Under Wine the tests that
// change folders made before the watch skip.
#define SKIP_UNDER_WINE()                                                                                  \
    if (pbtest::under_wine())                                                                              \
    GTEST_SKIP() << "Wine reports no change in folders that existed before the watch"

} // namespace

TEST(Watcher, Classification) {
    struct Case { const char* rel; const char* id; }; // id "" = marks nothing
    std::vector<Case> cases = {
        {"abc", "abc"},
        {"notes.txt", "notes.txt"},
        {".hidden", ""},
        {".hidden/.minecraft/mods/a.jar", ""},
        {"abc/instance.json", ""},
        {"abc/.minecraft", ""},
        {"abc/.minecraft/mods", ""},
        {"abc/.minecraft/mods/a.jar", "abc"},
        {"abc/.minecraft/resourcepacks/pack.zip", "abc"},
        {"abc/.minecraft/shaderpacks/s.zip", "abc"},
        {"abc/.minecraft/resourcepacks/unpacked/pack.mcmeta", "abc"},
        {"abc/.minecraft/resourcepacks/unpacked/assets/x", ""},
        {"abc/.minecraft/saves/New World", "abc"},
        {"abc/.minecraft/saves/New World/level.dat", ""},
        {"abc/.minecraft/options.txt", ""},
        {"abc/.minecraft/config/x.toml", ""},
        {"abc/.minecraft/screenshots/s.png", ""},
        {"abc/.minecraft/natives/lib.so", ""},
        {"abc/.Minecraft/mods/a.jar", ""},
        {"abc/.minecraft/Mods/a.jar", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto id = pb::instances::changed_instance(c.rel);
        EXPECT_EQ(id.value_or(""), c.id) << c.rel;
    }
}

TEST(Watcher, AJarCopiedIntoModsIsReportedOnceAfterAQuietPeriod) {
    SKIP_UNDER_WINE();
    Fixture f({"abc"});
    write_file(f.mc("abc") / "mods" / "a.jar", std::string(100000, 'x'));
    auto written = Clock::now();
    ASSERT_TRUE(f.reports.wait_for("abc"));
    auto times = f.reports.times("abc");
    EXPECT_GE(times[0] - written, 250ms); // after the folder was quiet
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(f.reports.count("abc"), 1u);
}

TEST(Watcher, ChangesThatMarkNothingAreNotReported) {
    SKIP_UNDER_WINE();
    Fixture f({"abc", "sentinel"});
    fs::create_directories(f.mc("abc") / "saves" / "World");
    ASSERT_TRUE(f.reports.wait_for("abc")); // a new world marks the instance
    write_file(f.mc("abc") / "saves" / "World" / "region" / "r.0.0.mca", "chunk");
    write_file(f.mc("abc") / "options.txt", "fov:1");
    write_file(f.mc("abc") / "config" / "a.toml", "x");
    write_file(f.mc("abc") / "screenshots" / "s.png", "x");
    write_file(f.root() / "abc" / "instance.json", "{}");
    write_file(f.root() / ".cache", "x");
    fs::create_directories(f.root() / "abc" / ".Minecraft" / "mods");
    write_file(f.root() / "abc" / ".Minecraft" / "mods" / "a.jar", "x");
    write_file(f.mc("sentinel") / "mods" / "b.jar", "x");
    ASSERT_TRUE(f.reports.wait_for("sentinel"));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(f.reports.count("abc"), 1u);
    EXPECT_EQ(f.reports.count(".cache"), 0u);
}

TEST(Watcher, NewEntriesAndFoldersMadeAfterStart) {
    Fixture f;
    write_file(f.root() / "loose.txt", "x");
    ASSERT_TRUE(f.reports.wait_for("loose.txt"));
    // A whole instance made in one go, content folder included.
    write_file(f.mc("fresh") / "mods" / "sodium.jar", "x");
    ASSERT_TRUE(f.reports.wait_for("fresh"));
    auto n = f.reports.count("fresh");
    // Its content folder is watched from now on.
    write_file(f.mc("fresh") / "mods" / "lithium.jar", "x");
    ASSERT_TRUE(f.reports.wait_for("fresh", n + 1));
    // One level inside a content folder counts too.
    fs::create_directories(f.mc("fresh") / "resourcepacks" / "unpacked");
    ASSERT_TRUE(f.reports.wait_for("fresh", n + 2));
    write_file(f.mc("fresh") / "resourcepacks" / "unpacked" / "pack.mcmeta", "{}");
    ASSERT_TRUE(f.reports.wait_for("fresh", n + 3));
}

TEST(Watcher, AStreamOfChangesIsReportedAboutEveryTwoSeconds) {
    SKIP_UNDER_WINE();
    Fixture f({"abc"});
    auto start = Clock::now();
    int i = 0;
    while (Clock::now() - start < 4500ms) {
        write_file(f.mc("abc") / "mods" / ("m" + std::to_string(i++) + ".jar"), "x");
        std::this_thread::sleep_for(100ms);
    }
    auto stop = Clock::now();
    ASSERT_TRUE(f.reports.wait_for("abc", 3));
    std::this_thread::sleep_for(500ms);
    auto times = f.reports.times("abc");
    size_t during = 0;
    for (auto t : times) during += t < stop;
    EXPECT_GE(during, 1u); // not held back until the stream ends
    EXPECT_LE(during, 3u); // and not once per change
    EXPECT_GT(times.back(), stop); // the last one after the stream
}

TEST(Watcher, ReadingFilesDoesNotHoldBackAReport) {
    SKIP_UNDER_WINE();
    Fixture f({"abc"});
    write_file(f.mc("abc") / "mods" / "reader.jar", "x");
    auto changed = Clock::now();
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            (void)read_file(f.mc("abc") / "mods" / "reader.jar");
            std::this_thread::sleep_for(20ms);
        }
    });
    bool got = f.reports.wait_for("abc", 1, 1500ms);
    reading = false;
    reader.join();
    ASSERT_TRUE(got) << "no report while the folder was being read";
    EXPECT_LT(f.reports.times("abc")[0] - changed, 1500ms);
}

// The threads of this process, by id.
static std::set<std::string> thread_ids() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) out.insert(e.path().filename().string());
    return out;
}

// How often thread `tid` of this process has been switched out (it slept or was preempted).
static long context_switches(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/status");
    long sum = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("ctxt_switches:") != std::string::npos) sum += std::stol(line.substr(line.find(':') + 1));
    return sum;
}

TEST(Watcher, AQuietFolderLeavesTheThreadAsleep) {
#ifdef _WIN32
    GTEST_SKIP() << "counts the thread's context switches in /proc";
#endif
    auto before = thread_ids();
    Fixture f({"abc"});
    std::string tid;
    for (const auto& t : thread_ids())
        if (!before.count(t)) tid = t;
    ASSERT_FALSE(tid.empty()) << "the watcher thread was not found";
    std::this_thread::sleep_for(300ms); // let it reach its wait
    long start = context_switches(tid);
    std::this_thread::sleep_for(1200ms);
    EXPECT_LE(context_switches(tid) - start, 1) << "the watcher woke with nothing to report";
    write_file(f.mc("abc") / "mods" / "a.jar", "x"); // and a change still wakes it
    EXPECT_TRUE(f.reports.wait_for("abc"));
}

TEST(Watcher, RecreatedInstancesFolderIsWatchedAgain) {
    Fixture f({"abc"});
    fs::remove_all(f.dir / "instances");
    ASSERT_TRUE(f.reports.wait_for("abc")); // its removal is a change
    fs::create_directories(f.dir / "instances");
    std::this_thread::sleep_for(200ms);
    write_file(f.mc("again") / "mods" / "a.jar", "x");
    ASSERT_TRUE(f.reports.wait_for("again"));
    write_file(f.mc("again") / "mods" / "b.jar", "x");
    ASSERT_TRUE(f.reports.wait_for("again", f.reports.count("again") + 1));
}

TEST(Watcher, LostEventsMarkEveryInstance) {
    SKIP_UNDER_WINE();
    // Hold the watcher thread inside its first report while the kernel queue
    // (16384 events by default) overflows.
    TempDir dir;
    auto mods = dir / "instances" / "busy" / ".minecraft" / "mods";
    fs::create_directories(mods);
    fs::create_directories(dir / "instances" / "idle1");
    fs::create_directories(dir / "instances" / "idle2");
    std::mutex gate;
    std::atomic<bool> held{false};
    Reports reports;
    auto w = pb::instances::FolderWatcher::start(dir / "instances", [&](const std::string& id) {
        if (!held.exchange(true)) std::lock_guard g(gate); // waits until the test lets go
        reports.add(id);
    });
    ASSERT_TRUE(w);
    std::unique_lock hold(gate); // released before the watcher is stopped
    write_file(mods / "first.jar", "x");
    for (int i = 0; i < 200 && !held; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(held);
    for (int i = 0; i < 9000; ++i) write_file(mods / ("f" + std::to_string(i)), "x"); // create + modify each
    hold.unlock();
    EXPECT_TRUE(reports.wait_for("idle1"));
    EXPECT_TRUE(reports.wait_for("idle2"));
    // Still watching afterwards.
    write_file(dir / "instances" / "newcomer", "x");
    EXPECT_TRUE(reports.wait_for("newcomer"));
}

TEST(Watcher, AFolderThatCannotBeWatchedFails) {
    TempDir t;
    auto w = pb::instances::FolderWatcher::start(t / "missing", [](const std::string&) {});
    // The system's text for a missing file (Windows words it its own way).
#ifdef _WIN32
    const std::string missing = "(os error 2)";
#else
    const std::string missing = "No such file or directory";
#endif
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().to_string().find(missing), std::string::npos) << w.error().to_string();
    auto process_wide = pb::instances::watch_instances_folder(t / "missing");
    ASSERT_FALSE(process_wide);
    EXPECT_NE(process_wide.error().to_string().find(missing), std::string::npos);
}
