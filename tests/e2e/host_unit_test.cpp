// The Linux window's own rules that need no window: the resize edges, the
// module of the page's web process, the engine's tuning and what the watcher
// of the window's process tells. (What both
// toolkits share, the file chooser's patterns among it, is tested in tests/host.)
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h>
#include <string>

#include <gtest/gtest.h>

#include "host/gtk/engine_tuning.hpp"
#include "host/gtk/main_window.hpp"
#include "host/gtk/resize_edges.hpp"
#include "host/gtk/window_watch.hpp"

using namespace pb::host;

// A 1280 x 780 window: the band is kResizeBand (6) pixels wide, and presses
// along an edge within kResizeCorner (16) pixels of a corner resize both sides.
TEST(HostWindow, ResizeEdgesAlongTheBandOnly) {
    struct Case { double x, y; std::optional<Edge> edge; };
    const std::optional<Edge> none;
    for (const auto& c : {Case{640, 0, Edge::North}, Case{640, 5.9, Edge::North}, Case{640, 6, none},
                          Case{640, 390, none}, Case{640, 779, Edge::South}, Case{640, 774, Edge::South},
                          Case{640, 773.5, none}, Case{0, 390, Edge::West}, Case{6, 390, none},
                          Case{1279, 390, Edge::East}, Case{1273, 390, none}, Case{0, 0, Edge::NorthWest},
                          Case{15, 2, Edge::NorthWest}, Case{16, 2, Edge::North}, Case{2, 15, Edge::NorthWest},
                          Case{2, 16, Edge::West}, Case{1279, 0, Edge::NorthEast}, Case{1264, 3, Edge::NorthEast},
                          Case{1263, 3, Edge::North}, Case{1277, 770, Edge::SouthEast},
                          Case{1270, 779, Edge::SouthEast}, Case{3, 779, Edge::SouthWest}, Case{20, 20, none},
                          Case{1260, 760, none}})
        EXPECT_EQ(resize_edge_at(c.x, c.y, 1280, 780), c.edge) << c.x << ", " << c.y;
}

TEST(HostWindow, EachEdgeHasItsCursorAndToolkitEdge) {
    struct Case { Edge edge; const char* cursor; GdkWindowEdge gdk; };
    for (const auto& c : {Case{Edge::North, "n-resize", GDK_WINDOW_EDGE_NORTH},
                          Case{Edge::South, "s-resize", GDK_WINDOW_EDGE_SOUTH},
                          Case{Edge::East, "e-resize", GDK_WINDOW_EDGE_EAST},
                          Case{Edge::West, "w-resize", GDK_WINDOW_EDGE_WEST},
                          Case{Edge::NorthEast, "ne-resize", GDK_WINDOW_EDGE_NORTH_EAST},
                          Case{Edge::NorthWest, "nw-resize", GDK_WINDOW_EDGE_NORTH_WEST},
                          Case{Edge::SouthEast, "se-resize", GDK_WINDOW_EDGE_SOUTH_EAST},
                          Case{Edge::SouthWest, "sw-resize", GDK_WINDOW_EDGE_SOUTH_WEST}}) {
        EXPECT_STREQ(resize_cursor_name(c.edge), c.cursor);
        EXPECT_EQ(gdk_window_edge(c.edge), c.gdk) << c.cursor;
    }
}

// The page's web process gives large paint buffers back to the system: after
// the module's start, a large block freed and taken again is still a mapping
// of its own, not main-heap pages the process keeps.
TEST(HostWebProcess, LargeBuffersStayOutOfTheMainHeapOnceTheModuleStarts) {
    constexpr size_t kBuffer = 4u << 20; // about one layer of a 1280 x 780 window
    static void* volatile seen;          // keeps the compiler from leaving out a malloc and free pair
    auto mapped_after_free_and_take = [] {
        seen = std::malloc(kBuffer);
        std::free(seen);
        seen = std::malloc(kBuffer);
        const size_t mapped = mallinfo2().hblkhd;
        std::free(seen);
        return mapped;
    };
    // Without the module glibc raises its threshold past the freed block, so
    // the next one comes from the main heap.
    EXPECT_LT(mapped_after_free_and_take(), kBuffer);

    void* module = dlopen(PB_WEB_PROCESS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto start = reinterpret_cast<void (*)(void*)>(dlsym(module, "webkit_web_extension_initialize"));
    ASSERT_NE(start, nullptr) << "the module has no entry point WebKit calls";
    start(nullptr);
    EXPECT_GE(mapped_after_free_and_take(), kBuffer);
}

TEST(HostEngine, EngineSettingsUnlessThePlayerChoseOtherwise) {
    struct Case {
        const char* preset; // nullptr: not set
        const char* expected;
    };
    struct Setting {
        const char* name;
        const char* ours;
    };
    for (auto [name, ours] : {Setting{"JSC_numberOfGCMarkers", "1"}, Setting{"JSC_useDFGJIT", "0"},
                              Setting{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
        const char* before = g_getenv(name);
        std::string saved = before ? before : "";
        for (Case c : {Case{nullptr, ours}, Case{"4", "4"}, Case{"", ""}}) {
            if (c.preset) g_setenv(name, c.preset, TRUE);
            else g_unsetenv(name);
            set_engine_environment(false);
            const char* now = g_getenv(name);
            ASSERT_NE(now, nullptr) << name;
            EXPECT_STREQ(now, c.expected) << name << " " << (c.preset ? c.preset : "(unset)");
        }
        if (before) g_setenv(name, saved.c_str(), TRUE);
        else g_unsetenv(name);
    }
}

// A view that composites hands its frames over through the GPU renderer, so
// that one is left as the engine sets it up.
TEST(HostEngine, ACompositingViewKeepsTheGpuRenderer) {
    const char* name = "WEBKIT_DISABLE_DMABUF_RENDERER";
    const char* before = g_getenv(name);
    std::string saved = before ? before : "";
    g_unsetenv(name);
    set_engine_environment(view_composites(true));
    EXPECT_EQ(g_getenv(name), nullptr);
    set_engine_environment(view_composites(false));
    EXPECT_STREQ(g_getenv(name), "1");
    if (before) g_setenv(name, saved.c_str(), TRUE);
    else g_unsetenv(name);
}

// Only how often a process looks at its own memory changes: the limit and the
// thresholds at which it releases memory stay the engine's own.
TEST(HostEngine, MemoryIsMeasuredLessOftenWithTheEnginesThresholds) {
    WebKitMemoryPressureSettings* ours = memory_pressure_settings();
    WebKitMemoryPressureSettings* engine = webkit_memory_pressure_settings_new();
    EXPECT_GT(webkit_memory_pressure_settings_get_poll_interval(ours),
              webkit_memory_pressure_settings_get_poll_interval(engine));
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(ours),
              webkit_memory_pressure_settings_get_memory_limit(engine));
    EXPECT_EQ(webkit_memory_pressure_settings_get_conservative_threshold(ours),
              webkit_memory_pressure_settings_get_conservative_threshold(engine));
    EXPECT_EQ(webkit_memory_pressure_settings_get_strict_threshold(ours),
              webkit_memory_pressure_settings_get_strict_threshold(engine));
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(ours),
              webkit_memory_pressure_settings_get_kill_threshold(engine));
    webkit_memory_pressure_settings_free(ours);
    webkit_memory_pressure_settings_free(engine);
}

// The window's process crashed (the web engine ends it when the page's process
// dies before it is up): the player reads the crash rule's notice, naming the
// games that ran at the last note.
TEST(HostWindowWatch, ACrashIsToldAsThePageThatCouldNotStartOnlyWhileItStarts) {
    struct Case {
        std::string note;
        std::string line, detail;
    };
    const std::string closes = ".\n\nPebblehorn will close; start it again to go on.";
    const std::string not_started = "the process that shows Pebblehorn's pages could not be started";
    const std::string trap = "the window's process ended unexpectedly (Trace/breakpoint trap)";
    const std::string two_games = "\n\nThe games \"Survival\" and \"Two lines\" keep running, but the time you play "
                                  "them from now on is not counted.";
    for (const auto& c : {
             Case{window_note(false, {}), "error while running Pebblehorn: " + not_started,
                  "The process that shows Pebblehorn's pages could not be started" + closes},
             Case{window_note(false, {"Survival", "Two\nlines"}), "error while running Pebblehorn: " + not_started,
                  "The process that shows Pebblehorn's pages could not be started" + closes + two_games},
             // Once the page runs, the window's own crash, with the games that run.
             Case{window_note(true, {}), "error while running Pebblehorn: " + trap,
                  "The window's process ended unexpectedly (Trace/breakpoint trap)" + closes},
             Case{window_note(true, {"Survival", "Two\r\nlines"}), "error while running Pebblehorn: " + trap,
                  "The window's process ended unexpectedly (Trace/breakpoint trap)" + closes +
                      "\n\nThe games \"Survival\" and \"Two  lines\" keep running, but the time you play them "
                      "from now on is not counted."},
             Case{"", "error while running Pebblehorn: " + trap,
                  "The window's process ended unexpectedly (Trace/breakpoint trap)" + closes},
             Case{"page-starting-not\nSurvival", "error while running Pebblehorn: " + trap,
                  "The window's process ended unexpectedly (Trace/breakpoint trap)" + closes},
         }) {
        const StartNotice n = window_crashed({5, "Trace/breakpoint trap", c.note});
        EXPECT_EQ(n.line, c.line) << c.note;
        EXPECT_EQ(n.heading, "Pebblehorn's window stopped working.") << c.note;
        EXPECT_EQ(n.detail, c.detail) << c.note;
        EXPECT_TRUE(n.error);
    }
}
