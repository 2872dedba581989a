// The launcher's own rules that need no window: the page policy, the app origin,
// the bridge's text protocol, the asset scope and the link check.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <malloc.h>

#include <gtest/gtest.h>

#include "host/asset_scope.hpp"
#include "host/byte_ranges.hpp"
#include "host/config.hpp"
#include "host/dialogs.hpp"
#include "host/engine_tuning.hpp"
#include "host/host_commands.hpp"
#include "host/gio_opener.hpp"
#include "host/protocol.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace pb::host;

TEST(HostPolicy, ContentSecurityPolicyHasTheMendedDirectives) {
    const std::string csp = content_security_policy();
    for (const char* d : {"default-src 'self'", "style-src 'self' 'unsafe-inline'", "font-src 'self' data:",
                          "connect-src 'self' pb-asset: pb-asset://localhost", "object-src 'none'",
                          "base-uri 'none'", "frame-src 'none'", "form-action 'none'"})
        EXPECT_NE(csp.find(d), std::string::npos) << d;
    for (const char* absent : {"githubusercontent", "imgur", "unsafe-eval", "script-src", "http:", "https: "})
        EXPECT_EQ(csp.find(absent), std::string::npos) << absent;
}

TEST(HostPolicy, AppOriginIsSchemeAndHostExactly) {
    struct Case { const char* uri; bool app; };
    for (auto c : {Case{"pebblehorn://app/index.html", true}, Case{"pebblehorn://app", true},
                   Case{"pebblehorn://app/?x#y", true}, Case{"pebblehorn://app.evil/", false},
                   Case{"pebblehorn://app@evil/", false}, Case{"pebblehorn://other/", false},
                   Case{"https://app/", false}, Case{"pb-asset://localhost/x", false}, Case{"", false}})
        EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
}

TEST(HostBridge, ReadsMessagesStrictly) {
    auto ok = read_message(R"({"cmd":"get_settings","args":{"a":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->cmd, "get_settings");
    EXPECT_EQ(ok->args["a"], 1);
    auto no_args = read_message(R"({"cmd":"x"})");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object());
    for (const char* bad : {"", "[]", "{\"cmd\":5}", "{\"args\":{}}", "{\"cmd\":\"x\",\"args\":[1]}",
                            "{\"cmd\":\"x\",\"cmd\":\"y\"}"})
        EXPECT_FALSE(read_message(bad)) << bad;
}

TEST(HostBridge, RoutesReservedPrefixesToTheHost) {
    EXPECT_EQ(route_of("get_settings"), Route::Core);
    EXPECT_EQ(route_of("window:minimize"), Route::Host);
    EXPECT_EQ(route_of("dialog:open"), Route::Host);
    EXPECT_EQ(route_of("opener:open_url"), Route::Host);
    EXPECT_EQ(route_of("updater:check"), Route::Refused);
    EXPECT_EQ(acl_refusal("updater:check"), "Command updater:check not allowed by ACL");
    EXPECT_EQ(not_found("nope"), "Command nope not found");
}

TEST(HostBridge, RepliesAndEventsAreJsonForTheScript) {
    EXPECT_EQ(reply_envelope(true, "{\"a\":1}"), "{\"ok\":{\"a\":1}}");
    EXPECT_EQ(reply_envelope(false, "bad \"x\"\n"), "{\"err\":\"bad \\\"x\\\"\\n\"}");
    pb::Json payload = {{"line", "</script>\u2028"}};
    std::string script = event_script("pb:game-log", payload);
    EXPECT_EQ(script.rfind("window.__PEBBLEHORN__&&window.__PEBBLEHORN__.__emit(\"pb:game-log\",", 0), 0u);
    EXPECT_NE(bridge_script().find("__PEBBLEHORN__"), std::string_view::npos);
}

TEST(HostAssets, PercentDecodingRefusesBadEscapesAndNul) {
    EXPECT_EQ(*percent_decode("%2Fhome%2Fa%20b.png"), "/home/a b.png");
    for (const char* bad : {"%", "%2", "%zz", "a%00b"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

TEST(HostAssets, ByteRanges) {
    using R = std::vector<std::pair<uint64_t, uint64_t>>;
    struct Case { const char* header; bool satisfiable; bool whole; R ranges; };
    const Case cases[] = {
        {"bytes=0-7", true, false, {{0, 7}}},
        {"bytes=5-", true, false, {{5, 99}}},
        {"bytes=-10", true, false, {{90, 99}}},
        {"bytes=90-500", true, false, {{90, 99}}},
        {"bytes=0-1, 5-6", true, false, {{0, 1}, {5, 6}}},
        {"bytes=0-1,200-300", true, false, {{0, 1}}},        // the unsatisfiable one is dropped
        {"", true, true, {}},
        {"items=0-1", true, true, {}},
        {"bytes=7-3", true, true, {}},
        {"bytes=0-1,", true, true, {}},
        {"bytes=0-99,0-99", true, true, {}},                   // more than the file: send it whole
        {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15,16-16", true, true, {}},
        {"bytes=100-", false, false, {}},
        {"bytes=-0", false, false, {}},
        {"bytes=100-200,300-", false, false, {}},
    };
    for (const auto& c : cases) {
        auto r = parse_ranges(c.header, 100);
        ASSERT_EQ(bool(r), c.satisfiable) << c.header;
        if (!c.satisfiable) continue;
        ASSERT_EQ(!r->has_value(), c.whole) << c.header;
        if (c.whole) continue;
        R got;
        for (const auto& br : **r) got.emplace_back(br.first, br.last);
        EXPECT_EQ(got, c.ranges) << c.header;
    }
}

TEST(HostAssets, MultipartPartsNameTheirRanges) {
    EXPECT_EQ(content_range({2, 5}, 10), "bytes 2-5/10");
    EXPECT_EQ(part_head("B", "image/png", {0, 1}, 10), "--B\r\nContent-Type: image/png\r\nContent-Range: bytes 0-1/10\r\n\r\n");
    EXPECT_EQ(closing_line("B"), "--B--\r\n");
}

TEST(HostAssets, ContentTypes) {
    EXPECT_EQ(content_type_for("a/B.PNG"), "image/png");
    EXPECT_EQ(content_type_for("x.webp"), "image/webp");
    EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("f.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("run.sh"), "application/octet-stream");
}

std::string asset_url(const fs::path& p) {
    std::string out = "pb-asset://localhost/";
    for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

TEST(HostAssets, ServesOnlyRegularFilesInsideTheAllowedFolders) {
    pbtest::TempDir tmp;
    fs::path allowed = tmp.path() / "backgrounds", other = tmp.path() / "meta";
    pbtest::write_file(allowed / "bg.png", "png");
    pbtest::write_file(other / "secret.png", "secret");
    fs::create_symlink(other / "secret.png", allowed / "link.png");
    allow_asset_dir(allowed);
    allow_asset_dir(tmp.path() / "skins"); // not created yet: allowed, serves nothing

    auto ok = resolve_asset_url(asset_url(allowed / "bg.png") + "?v=2");
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(*ok, fs::canonical(allowed / "bg.png"));
    for (const fs::path& p : {other / "secret.png", allowed / "link.png", allowed, allowed / ".." / "meta" / "secret.png",
                              allowed / "missing.png", tmp.path() / "skins" / "a.png"})
        EXPECT_FALSE(resolve_asset_url(asset_url(p))) << p;
    EXPECT_FALSE(resolve_asset_url("pb-asset://localhost/relative.png"));
    EXPECT_FALSE(resolve_asset_url("pb-asset://other/" + asset_url(allowed / "bg.png").substr(21)));
}

TEST(HostOpener, OnlyAbsoluteWebAddressesOpen) {
    EXPECT_EQ(parse_web_url("https://modrinth.com/mod/x?a=1"), "https://modrinth.com/mod/x?a=1");
    EXPECT_TRUE(parse_web_url("http://example.com"));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path",
                            "ftp://example.com/", "example.com", "/usr/bin/env", "https://exa mple.com/", ""})
        EXPECT_FALSE(parse_web_url(bad)) << bad;
}

TEST(HostDialogs, ExtensionFiltersIgnoreLetterCase) {
    EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(extension_pattern("a*"), "*.[aA]\\*");
}

TEST(HostConfig, EmbedsTheFrontEndWithItsPolicy) {
    const AppConfig& c = build_config();
    EXPECT_EQ(c.csp, content_security_policy());
    EXPECT_EQ(c.window.label, "main");
    auto index = c.files.find("/index.html");
    ASSERT_NE(index, c.files.end());
    std::string head(reinterpret_cast<const char*>(index->second->data), std::min<size_t>(index->second->size, 15));
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(head, "<!doctype html>");
    for (const auto& [path, file] : c.files) {
        EXPECT_EQ(path.front(), '/') << path;
        EXPECT_EQ(file->data[file->size], 0) << path; // each file is followed by a NUL byte
    }
}

TEST(HostCommands, NamesOutsideTheHostTableAreNotHandled) {
    auto responder = std::make_shared<pb::app::Responder>("x", [](bool, std::string) {});
    for (const char* name : {"window:set_size", "window:", "dialog:ask", "opener:run", "opener:open_path", "tray:show"})
        EXPECT_FALSE(run_host_command(name, pb::Json::object(), responder, nullptr)) << name;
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

TEST(HostEngine, OneGcMarkerUnlessThePlayerChoseOtherwise) {
    const char* name = "JSC_numberOfGCMarkers";
    const char* before = g_getenv(name);
    std::string saved = before ? before : "";
    struct Case {
        const char* preset; // nullptr: not set
        const char* expected;
    };
    for (Case c : {Case{nullptr, "1"}, Case{"4", "4"}, Case{"", ""}}) {
        if (c.preset) g_setenv(name, c.preset, TRUE);
        else g_unsetenv(name);
        set_engine_environment();
        const char* now = g_getenv(name);
        ASSERT_NE(now, nullptr);
        EXPECT_STREQ(now, c.expected) << (c.preset ? c.preset : "(unset)");
    }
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
