// The window host's rules that both toolkits share and that need no window:
// the page policy, the app origin, the bridge's protocol and refusals, the
// events' delivery, the asset scope and what the two schemes answer, and the
// arguments of the window, dialog and opener operations.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "host/asset_scope.hpp"
#include "host/bridge.hpp"
#include "host/byte_ranges.hpp"
#include "host/checked_opener.hpp"
#include "host/config.hpp"
#include "host/document_replies.hpp"
#include "host/host_commands.hpp"
#include "host/main_thread.hpp"
#include "host/page_reloads.hpp"
#include "host/page_channel.hpp"
#include "host/protocol.hpp"
#include "host/scheme_response.hpp"
#include "host/signin_window.hpp"
#include "host/start.hpp"
#include "host/start_options.hpp"
#include "instances/instance.hpp"
#include "launch/running.hpp"
#include "paths/paths.hpp"
#include "platform/opener.hpp"
#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace pb::host;

// The main thread of these tests: work handed to it waits in a queue until a
// test runs it.
namespace {
// Guards g_queue, because on_main_thread is called from worker threads in several tests while the
// test's own thread drains the queue.
std::mutex g_queue_m;
// The work handed to the main thread, oldest first; it stays here until a test calls
// run_main_thread_queue, so a test can check that nothing ran in the thread that queued it.
std::deque<std::function<void()>> g_queue;

// Takes one item at a time under the lock and runs it with the lock released, counting each run;
// work queued by the work it runs is run in the same call. An empty queue gives 0, which is why
// several tests call it first to throw away what earlier tests left.
size_t run_main_thread_queue() {
    size_t n = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard g(g_queue_m);
            // The queue is checked again after each item, so the count covers everything queued
            // until it is found empty.
            if (g_queue.empty()) return n;
            fn = std::move(g_queue.front());
            g_queue.pop_front();
        }
        // Run outside the lock: work that itself calls on_main_thread would otherwise try to lock
        // g_queue_m a second time on the same thread.
        fn();
        ++n;
    }
}
} // namespace

// The tests' own definition of the host's hand-off to the main thread: it only queues, so replies
// and events wait until run_main_thread_queue runs them on the test's thread.
void pb::host::on_main_thread(std::function<void()> fn) {
    std::lock_guard g(g_queue_m);
    g_queue.push_back(std::move(fn));
}

namespace {

// ---- policy and origin -------------------------------------------------------

TEST(HostPolicy, ContentSecurityPolicyHasTheMendedDirectives) {
    // Each directive is looked for as a substring, so its place in the policy and the order of
    // directives are not checked.
    const std::string csp = content_security_policy();
    for (const char* d : {"default-src 'self'", "style-src 'self' 'unsafe-inline'", "font-src 'self' data:",
                          "connect-src 'self' pb-asset: pb-asset://localhost", "object-src 'none'",
                          "base-uri 'none'", "frame-src 'none'", "form-action 'none'"})
        EXPECT_NE(csp.find(d), std::string::npos) << d;
    for (const char* absent : {"githubusercontent", "imgur", "unsafe-eval", "script-src", "http:", "https: "})
        EXPECT_EQ(csp.find(absent), std::string::npos) << absent;
}

// The hosts an img-src source list allows: "https://host" exactly, and
// "https://*.domain" any name under the domain but not the domain itself.
bool image_host_allowed(const std::string& csp, const std::string& host) {
    // No img-src directive means no host is allowed.
    const auto start = csp.find("img-src ");
    if (start == std::string::npos) return false;
    // Takes the directive up to its ';'; when it is the last directive find returns npos, and
    // substr clamps the too-large length to the end of the policy.
    std::istringstream sources(csp.substr(start, csp.find(';', start) - start));
    for (std::string source; sources >> source;) {
        if (source.rfind("https://", 0) != 0) continue;
        const std::string allowed = source.substr(8);
        if (allowed == host) return true;
        // For "*.modrinth.com" (14 characters) the suffix is ".modrinth.com" (13):
        // "cdn.modrinth.com" (16) ends with it and passes, "modrinth.com" (12) is too short, and
        // "evilmodrinth.com" ends in "lmodrinth.com", so it fails.
        if (allowed.rfind("*.", 0) == 0 && host.size() > allowed.size() - 1 &&
            host.compare(host.size() - (allowed.size() - 1), std::string::npos, allowed, 1) == 0)
            return true;
    }
    return false;
}

// Every outside host the front end's own sources name is one the page may show
// pictures from, unless the page only sends the player there in the browser.
TEST(HostPolicy, TheFrontEndsImageHostsAreAllowed) {
    const std::string csp = content_security_policy();
    // These four pin the matcher itself before it is trusted on the front end's hosts below.
    EXPECT_TRUE(image_host_allowed(csp, "cdn.modrinth.com"));
    EXPECT_FALSE(image_host_allowed(csp, "modrinth.com"));
    EXPECT_FALSE(image_host_allowed(csp, "evilmodrinth.com"));
    EXPECT_FALSE(image_host_allowed(csp, "images.example.net"));
    static const std::regex web(R"(https://([A-Za-z0-9.-]+))");
    // Hosts the page only links to, so they need no img-src entry.
    const std::set<std::string> linked_only = {"modrinth.com"};
    std::set<std::string> hosts;
    // Collects every host named in each source text the helper returns; the set removes repeats.
    for (const std::string& text : pbtest::front_end_sources())
        for (std::sregex_iterator it(text.begin(), text.end(), web), end; it != end; ++it) hosts.insert((*it)[1]);
    // Without this guard an empty scan would let the loop below pass without checking anything.
    ASSERT_FALSE(hosts.empty()); // the scan found the sources' addresses
    for (const std::string& host : hosts) {
        if (linked_only.count(host)) continue;
        EXPECT_TRUE(image_host_allowed(csp, host)) << host << " is named by the front end but not in the page's img-src";
    }
}

// Only scheme "pebblehorn" with host exactly "app" counts: "app.evil" is another host, and in
// "app@evil" the "app" is user information while the host is "evil".
TEST(HostPolicy, AppOriginIsSchemeAndHostExactly) {
    struct Case { const char* uri; bool app; };
    for (auto c : {Case{"pebblehorn://app/index.html", true}, Case{"pebblehorn://app", true},
                   Case{"pebblehorn://app/?x#y", true}, Case{"pebblehorn://app.evil/", false},
                   Case{"pebblehorn://app@evil/", false}, Case{"pebblehorn://other/", false},
                   Case{"https://app/", false}, Case{"pb-asset://localhost/x", false}, Case{"", false}})
        EXPECT_EQ(is_app_uri(c.uri), c.app) << c.uri;
}

// The config's page policy must be the same text content_security_policy builds, so the served
// page and the checks above agree.
TEST(HostConfig, EmbedsTheFrontEndWithItsPolicy) {
    const AppConfig& c = build_config();
    EXPECT_EQ(c.csp, content_security_policy());
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.width, 1280);
    EXPECT_EQ(c.window.height, 780);
    EXPECT_EQ(c.window.min_width, 960);
    EXPECT_EQ(c.window.min_height, 620);
    EXPECT_FALSE(c.window.decorated);
    // The colour is packed as 0xRRGGBB, the form split_rgb takes apart below.
    EXPECT_EQ(c.window.background_rgb, 0x0B0C10u);
    auto index = c.files.find("/index.html");
    ASSERT_NE(index, c.files.end());
    // Reads at most 15 bytes, the length of "<!doctype html>", and the min keeps a shorter file
    // from being read past its end.
    std::string head(reinterpret_cast<const char*>(index->second->data), std::min<size_t>(index->second->size, 15));
    // Lower-cased so "<!DOCTYPE html>" matches as well.
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(head, "<!doctype html>");
    for (const auto& [path, file] : c.files) {
        EXPECT_EQ(path.front(), '/') << path;
        // Reading data[size] relies on that NUL byte being there; this loop checks it for every
        // embedded file.
        EXPECT_EQ(file->data[file->size], 0) << path; // each file is followed by a NUL byte
    }
}

// ---- the bridge's text -------------------------------------------------------

TEST(HostBridge, ReadsMessagesStrictly) {
    // A well-formed message keeps its command and its argument object as given.
    auto ok = read_message(R"({"cmd":"get_settings","args":{"a":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->cmd, "get_settings");
    EXPECT_EQ(ok->args["a"], 1);
    // The id is carried through, and a message without args gets an empty object rather than null.
    auto with_id = read_message(R"({"id":7,"cmd":"x"})");
    ASSERT_TRUE(with_id);
    EXPECT_EQ(with_id->id, 7);
    EXPECT_TRUE(with_id->args.is_object());
    // Refused in turn: empty text, an array, a non-string cmd, no cmd, args that are not an
    // object, and a duplicated key, which a lenient reader would settle by keeping one value.
    for (const char* bad : {"", "[]", "{\"cmd\":5}", "{\"args\":{}}", "{\"cmd\":\"x\",\"args\":[1]}",
                            "{\"cmd\":\"x\",\"cmd\":\"y\"}"})
        EXPECT_FALSE(read_message(bad)) << bad;
}

// Prefixes "window:", "dialog:" and "opener:" go to the host, unprefixed names go to the core, and
// "updater:" is refused outright.
TEST(HostBridge, RoutesReservedPrefixesToTheHost) {
    EXPECT_EQ(route_of("get_settings"), Route::Core);
    EXPECT_EQ(route_of("window:minimize"), Route::Host);
    EXPECT_EQ(route_of("dialog:open"), Route::Host);
    EXPECT_EQ(route_of("opener:open_url"), Route::Host);
    EXPECT_EQ(route_of("updater:check"), Route::Refused);
    // The refusal and not-found texts are checked word for word, since the page receives them as
    // the error payload.
    EXPECT_EQ(acl_refusal("updater:check"), "Command updater:check not allowed by ACL");
    EXPECT_EQ(not_found("nope"), "Command nope not found");
}

TEST(HostBridge, RepliesAndEventsAreJsonForTheScript) {
    // The ok payload is inserted as raw JSON text, while the err payload is a plain string that
    // gets quoted and escaped, as the quotes and newline show.
    EXPECT_EQ(reply_envelope(true, "{\"a\":1}"), "{\"ok\":{\"a\":1}}");
    EXPECT_EQ(reply_envelope(false, "bad \"x\"\n"), "{\"err\":\"bad \\\"x\\\"\\n\"}");
    // The id keeps its JSON type: the number 3 stays a number and "a" stays a string.
    EXPECT_EQ(reply_message(3, true, "null"), "{\"id\":3,\"ok\":null}");
    EXPECT_EQ(reply_message("a", false, "no"), "{\"id\":\"a\",\"err\":\"no\"}");
    // The payload holds "</script>" and U+2028, text that can end or break a script; only the
    // script's fixed prefix is checked here.
    pb::Json payload = {{"line", "</script>\u2028"}};
    std::string script = event_script("pb:game-log", payload);
    // The event script guards on window.__PEBBLEHORN__ existing before calling __emit, so it does
    // nothing in a page without the bridge.
    EXPECT_EQ(script.rfind("window.__PEBBLEHORN__&&window.__PEBBLEHORN__.__emit(\"pb:game-log\",", 0), 0u);
}

// Each channel's script must use its own transport and none of the other's, while both expose the
// same object and members.
TEST(HostBridge, EachChannelHasItsOwnTransportAndTheSameObject) {
    struct Case { Channel channel; const char* uses; const char* not_uses; };
    // The WebKit process channel posts through kPagePostFunction and messageHandlers; the WebView2
    // channel posts through chrome.webview; each is checked against the other's words.
    for (auto c : {Case{Channel::WebKitWebProcess, kPagePostFunction, "chrome.webview"},
                   Case{Channel::WebKitWebProcess, "messageHandlers", "chrome.webview"},
                   Case{Channel::WebView2Message, "chrome.webview", "messageHandlers"},
                   Case{Channel::WebView2Message, "chrome.webview", kPagePostFunction}}) {
        const std::string s = bridge_script(c.channel);
        EXPECT_NE(s.find(c.uses), std::string::npos) << c.uses;
        EXPECT_EQ(s.find(c.not_uses), std::string::npos) << c.not_uses;
        // Both scripts share these names, including the asset base address that assetUrl builds
        // on.
        for (const char* part : {"__PEBBLEHORN__", "invoke", "listen", "assetUrl", "__emit", "'pb-asset://localhost/'"})
            EXPECT_NE(s.find(part), std::string::npos) << part;
    }
}

// ---- the bridge's checks and routes --------------------------------------------

struct FakeWindow : WindowControl {
    // Every action in call order, so tests can compare the exact sequence the bridge caused.
    std::vector<std::string> done;
    bool maximized = false;
    void minimize() override { done.push_back("minimize"); }
    // The comma operator both records the call and sets the flag in one statement.
    void maximize() override { done.push_back("maximize"), maximized = true; }
    void unmaximize() override { done.push_back("unmaximize"), maximized = false; }
    bool is_maximized() override { return maximized; }
    // Fixed facts: 2560 x 1560 at scale 2 is a 1280 x 780 window in device pixels, and the queries
    // below must echo these numbers.
    WindowFacts facts() override {
        WindowFacts f;
        f.visible = true;
        f.outer_x = f.inner_x = 10, f.outer_y = f.inner_y = 20;
        f.outer_width = f.inner_width = 2560, f.outer_height = f.inner_height = 1560;
        f.scale = 2;
        f.title = "Pebblehorn";
        return f;
    }
    void close() override { done.push_back("close"); }
    void hide() override { done.push_back("hide"); }
    void show() override { done.push_back("show"); }
    void set_focus() override { done.push_back("set_focus"); }
    void start_dragging() override { done.push_back("start_dragging"); }
    // Records the edge's numeric value, so "resize 6" below shows which enumerator the page's "se"
    // turned into.
    void start_resize_dragging(Edge e) override { done.push_back("resize " + std::to_string(static_cast<int>(e))); }
};

// Records each request and answers at once, so the bridge's call completes before handle returns.
struct FakeDialogs : DialogHost {
    std::vector<FileDialogOptions> files;
    std::vector<MessageOptions> messages;
    void show_file_dialog(const FileDialogOptions& o, std::shared_ptr<pb::app::Responder> r) override {
        files.push_back(o);
        // A file dialog always answers null here.
        r->reply(nullptr);
    }
    void show_message(const MessageOptions& o, std::shared_ptr<pb::app::Responder> r) override {
        messages.push_back(o);
        // A confirming message answers true; any other message answers null.
        r->reply(o.confirm ? pb::Json(true) : pb::Json(nullptr));
    }
};

// What one call returned; answered stays false if the responder was never called.
struct Answer {
    pb::Json id;
    bool ok = false;
    std::string payload;
    bool answered = false;
};

// One page message through the shared bridge: what the caller got back.
Answer call(Bridge& b, const std::string& text, bool from_app_page = true) {
    // Shared so the responder's callback, which holds its own copy, writes into a live object; the
    // copy returned below holds only what was answered before handle returned.
    auto answer = std::make_shared<Answer>();
    // The third argument is the factory handle calls to make a responder for the invocation it
    // read; it also records the id the message carried.
    b.handle(text, from_app_page, [&](const pb::app::Invocation& inv) {
        answer->id = inv.id;
        return std::make_shared<pb::app::Responder>(inv.cmd, [answer](bool ok, std::string payload) {
            answer->ok = ok;
            answer->payload = std::move(payload);
            answer->answered = true;
        });
    });
    return *answer;
}

TEST(HostBridge, OnlyTheAppPageCallsAndOnlyTheTableIsAllowed) {
    FakeWindow window;
    FakeDialogs dialogs;
    Bridge b;
    // Window and dialogs attached, no event sink: events are not part of this test.
    b.attach(&window, &dialogs, nullptr);
    struct Case { const char* text; bool app_page; bool ok; const char* payload; };
    // Rows: from a page other than the app page even core commands are refused; names outside the
    // table fail as not allowed; a bad edge, a relative path, confirm without arguments and
    // filters given as a string fail on their arguments.
    const Case cases[] = {
        {R"({"id":1,"cmd":"window:minimize"})", true, true, "null"},
        {R"({"id":2,"cmd":"window:is_maximized"})", true, true, "false"},
        {R"({"id":3,"cmd":"window:minimize"})", false, false, "Command window:minimize not allowed by ACL"},
        {R"({"id":4,"cmd":"get_settings"})", false, false, "Command get_settings not allowed by ACL"},
        {R"({"id":5,"cmd":"window:set_size","args":{"width":10}})", true, false,
         "Command window:set_size not allowed by ACL"},
        {R"({"id":6,"cmd":"updater:check"})", true, false, "Command updater:check not allowed by ACL"},
        {R"({"id":7,"cmd":"no_such_command"})", true, false, "Command no_such_command not found"},
        {R"({"id":8,"cmd":"window:start_resize_dragging","args":{"edge":"up"}})", true, false,
         "invalid args `edge` for command `window:start_resize_dragging`"},
        {R"({"id":9,"cmd":"window:start_resize_dragging","args":{"edge":"se"}})", true, true, "null"},
        {R"({"id":10,"cmd":"opener:open_folder","args":{"path":"relative/dir"}})", true, false,
         "not an absolute path: relative/dir"},
        {R"({"id":11,"cmd":"dialog:confirm","args":{}})", true, false, nullptr},
        {R"({"id":12,"cmd":"dialog:open","args":{"filters":"png"}})", true, false, nullptr},
    };
    for (const auto& c : cases) {
        Answer a = call(b, c.text, c.app_page);
        ASSERT_TRUE(a.answered) << c.text;
        EXPECT_EQ(a.ok, c.ok) << c.text;
        // Rows with a null payload check only that the call failed, not its wording.
        if (c.payload) {
            EXPECT_EQ(a.payload, c.payload) << c.text;
        }
        // Every answer, refusals included, carries back the id the message sent.
        EXPECT_EQ(a.id, pb::Json::parse(c.text)["id"]) << c.text;
    }
    // Only rows 1 and 9 reached the window; refused and malformed calls never act.
    EXPECT_EQ(window.done, (std::vector<std::string>{"minimize", "resize 6"}));
    // The dialog calls that failed their argument checks never reached the toolkit.
    EXPECT_TRUE(dialogs.files.empty());
    EXPECT_TRUE(dialogs.messages.empty());

    // A message that is no invocation is answered too, under the id it carried.
    Answer bad = call(b, R"({"id":13,"cmd":5})");
    EXPECT_FALSE(bad.ok);
    // A message whose cmd is not a string fails while being read, yet is still answered under id
    // 13.
    EXPECT_EQ(bad.payload.rfind("reading the invocation: ", 0), 0u) << bad.payload;
    EXPECT_EQ(bad.id, 13);
}

TEST(HostBridge, TheReadOnlyQueriesAnswerFromTheWindow) {
    FakeWindow window;
    Bridge b;
    b.attach(&window, nullptr, nullptr);
    struct Case { const char* query; const char* answer; };
    // Flags with no source in WindowFacts have fixed answers; sizes, positions, scale and title
    // come from facts(), with the scale written as a JSON number "2.0".
    for (auto c : {Case{"is_maximized", "false"}, Case{"is_minimized", "false"}, Case{"is_visible", "true"},
                   Case{"is_focused", "false"}, Case{"is_decorated", "false"}, Case{"is_resizable", "true"},
                   Case{"is_maximizable", "true"}, Case{"is_minimizable", "true"}, Case{"is_closable", "true"},
                   Case{"is_enabled", "true"}, Case{"is_fullscreen", "false"}, Case{"is_always_on_top", "false"},
                   Case{"inner_size", R"({"width":2560,"height":1560})"},
                   Case{"outer_size", R"({"width":2560,"height":1560})"}, Case{"inner_position", R"({"x":10,"y":20})"},
                   Case{"outer_position", R"({"x":10,"y":20})"}, Case{"scale_factor", "2.0"},
                   Case{"title", "\"Pebblehorn\""}}) {
        // The message has no id and no args, e.g. {"cmd":"window:is_maximized"}.
        Answer a = call(b, std::string(R"({"cmd":"window:)") + c.query + "\"}");
        EXPECT_TRUE(a.ok) << c.query << ": " << a.payload;
        EXPECT_EQ(a.payload, c.answer) << c.query;
    }
    // None of the queries called an action on the window.
    EXPECT_TRUE(window.done.empty()); // a query changes nothing
}

TEST(HostBridge, WindowOperationsAnswerBeforeTheyAct) {
    FakeWindow window;
    Bridge b;
    b.attach(&window, nullptr, nullptr);
    // toggle_maximize goes by is_maximized: after maximize it unmaximizes, then the second toggle
    // maximizes again, giving the sequence checked below.
    for (const char* op : {"maximize", "toggle_maximize", "toggle_maximize", "close", "hide", "show", "set_focus",
                           "start_dragging", "unmaximize"}) {
        Answer a = call(b, std::string(R"({"cmd":"window:)") + op + "\"}");
        EXPECT_TRUE(a.ok) << op << ": " << a.payload;
    }
    EXPECT_EQ(window.done, (std::vector<std::string>{"maximize", "unmaximize", "maximize", "close", "hide", "show",
                                                     "set_focus", "start_dragging", "unmaximize"}));
    // Without dialogs the dialog operations say so.
    Answer none = call(b, R"({"cmd":"dialog:save"})");
    EXPECT_FALSE(none.ok);
    // With no dialog host attached the dialog commands fail with this message instead of being
    // routed anywhere.
    EXPECT_EQ(none.payload, "dialog:save is not available in this window");
}

TEST(HostBridge, DialogArgumentsReachTheToolkitRead) {
    FakeWindow window;
    FakeDialogs dialogs;
    Bridge b;
    b.attach(&window, &dialogs, nullptr);
    Answer open = call(b, R"({"cmd":"dialog:open","args":{"multiple":true,"title":"Pick",
        "filters":[{"name":"Images","extensions":["png","JPG"]}]}})");
    ASSERT_TRUE(open.ok) << open.payload;
    // Save is asked for with multiple and directory set; both are checked below to come out false.
    Answer save = call(b, R"({"cmd":"dialog:save","args":{"defaultPath":"/tmp/pack.mrpack","multiple":true,
        "directory":true}})");
    ASSERT_TRUE(save.ok) << save.payload;
    Answer confirm = call(b, R"({"cmd":"dialog:confirm","args":{"message":"Delete?","okLabel":"Delete"}})");
    // The fake answers a confirming message with true, and the bridge passes it on as JSON.
    EXPECT_EQ(confirm.payload, "true");
    ASSERT_EQ(dialogs.files.size(), 2u);
    const auto& o = dialogs.files[0];
    EXPECT_FALSE(o.saving);
    EXPECT_TRUE(o.multiple);
    EXPECT_EQ(o.title, "Pick");
    ASSERT_EQ(o.filters.size(), 1u);
    // Extensions keep their letter case in the joined pattern: "JPG" stays "*.JPG".
    EXPECT_EQ(filter_patterns(o.filters[0]), "*.png;*.JPG");
    const auto& s = dialogs.files[1];
    EXPECT_TRUE(s.saving);
    // A save dialog always gets multiple=false, whatever the page asked.
    EXPECT_FALSE(s.multiple); // a save dialog chooses one file
    EXPECT_FALSE(s.directory);
    EXPECT_EQ(s.default_path, "/tmp/pack.mrpack");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].confirm);
    EXPECT_EQ(dialogs.messages[0].ok_label, "Delete");

    struct Case { const char* args; const char* error_part; };
    // Each wrong type or missing field makes the call fail, with the offending field named in the
    // error.
    for (auto c : {Case{R"({"filters":[{"name":"A"}]})", "extensions"},
                   Case{R"({"filters":[{"name":"A","extensions":"png"}]})", "extensions"},
                   Case{R"({"multiple":"yes"})", "multiple"}, Case{R"({"title":5})", "title"}}) {
        Answer a = call(b, std::string(R"({"cmd":"dialog:open","args":)") + c.args + "}");
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_NE(a.payload.find(c.error_part), std::string::npos) << a.payload;
    }
}

// Both systems' dialogs offer the same extensions: a leading dot dropped,
// whatever would widen the match or end a pattern or the list left out.
TEST(HostDialogs, BothSystemsCleanExtensionsAlike) {
    struct Case { std::vector<std::string> exts; std::vector<std::string> clean; const char* patterns; };
    // Rows: ';' and '|' are removed from inside an extension; an empty one is dropped; the leading
    // dot of ".mrpack" goes; "*" and "?[]\\" clean to nothing and vanish; "a*" keeps "a"; the NUL
    // is removed from "x\0y"; an inner dot as in "tar.gz" stays.
    for (const auto& c : {Case{{"png"}, {"png"}, "*.png"},
                          Case{{"png", "jpg", "jpeg"}, {"png", "jpg", "jpeg"}, "*.png;*.jpg;*.jpeg"},
                          Case{{"a;b", "", "c|d"}, {"ab", "cd"}, "*.ab;*.cd"},
                          Case{{".mrpack", "*", "a*", "?[]\\"}, {"mrpack", "a"}, "*.mrpack;*.a"},
                          Case{{std::string("x\0y", 3), "tar.gz"}, {"xy", "tar.gz"}, "*.xy;*.tar.gz"},
                          Case{{}, {}, ""}}) {
        // The filter's name plays no part in the patterns.
        FileFilter f{"x", c.exts};
        EXPECT_EQ(dialog_extensions(f), c.clean) << c.patterns;
        EXPECT_EQ(filter_patterns(f), c.patterns);
    }
    // The GTK chooser matches letter case, so its patterns spell each letter both ways.
    EXPECT_EQ(case_blind_pattern("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(case_blind_pattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(case_blind_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
}

TEST(HostConfig, TheBackgroundColourSplitsIntoItsChannels) {
    // constexpr: the split happens at compile time, so split_rgb has to be usable in constant
    // expressions.
    constexpr Rgb dark = split_rgb(0x0B0C10);
    EXPECT_EQ(dark.red, 0x0B);
    EXPECT_EQ(dark.green, 0x0C);
    EXPECT_EQ(dark.blue, 0x10);
    constexpr Rgb mixed = split_rgb(0xFF0080);
    EXPECT_EQ(mixed.red, 0xFF);
    EXPECT_EQ(mixed.green, 0x00);
    EXPECT_EQ(mixed.blue, 0x80);
}

// A reply given on any thread is sent on the main thread, never in the thread
// that answered.
TEST(HostBridge, RepliesAreSentOnTheMainThread) {
    // Clears work left by earlier tests so the count below is this test's alone.
    run_main_thread_queue();
    pb::app::Invocation inv;
    inv.cmd = "get_settings";
    std::vector<std::pair<bool, std::string>> sent;
    std::thread::id sent_on;
    // The returned responder does not call the callback itself; it queues the send for the main
    // thread.
    auto r = answer_on_main_thread(inv, [&](bool ok, const std::string& payload) {
        sent.emplace_back(ok, payload);
        sent_on = std::this_thread::get_id();
    });
    // The reply is made on a worker and the worker is joined, so any direct send would already
    // have happened.
    std::thread worker([r] { r->reply_error("boom"); });
    worker.join();
    EXPECT_TRUE(sent.empty()); // not in the worker
    // Exactly one queued send, made by run_main_thread_queue on this thread.
    EXPECT_EQ(run_main_thread_queue(), 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].first);
    EXPECT_NE(sent[0].second.find("boom"), std::string::npos) << sent[0].second;
    // The callback ran on the thread that drained the queue, not the worker's.
    EXPECT_EQ(sent_on, std::this_thread::get_id());
}

TEST(HostBridge, OnlyAppPagesGetEvents) {
    // Events go to the app origin only; a sign-in page, a look-alike host, an asset address,
    // about:blank and an empty address get none.
    for (const char* yes : {"pebblehorn://app/index.html", "pebblehorn://app/"}) EXPECT_TRUE(gets_events(yes)) << yes;
    for (const char* no : {"https://login.live.com/", "pebblehorn://app.evil/", "pb-asset://localhost/a.png",
                           "about:blank", ""})
        EXPECT_FALSE(gets_events(no)) << no;
}

// ---- start-up ---------------------------------------------------------------

TEST(HostStart, EachFailureToStartHasItsLineAndItsBox) {
    struct Case { StartNotice n; const char* line; const char* heading; const char* detail; bool error; };
    for (const auto& c : {
             // start_failure puts the fixed prefix on the line only; the box shows the bare reason
             // under "cannot start".
             Case{start_failure("the runtime is missing"), "error while running Pebblehorn: the runtime is missing",
                  "Pebblehorn cannot start.", "the runtime is missing", true},
             Case{setup_failure(pb::Error("error encountered during setup hook: Read-only file system (os error 30)")),
                  "Failed to setup app: error encountered during setup hook: Read-only file system (os error 30)",
                  "Pebblehorn cannot start.",
                  "error encountered during setup hook: Read-only file system (os error 30)", true},
             Case{already_running(pb::Error("Pebblehorn is already running (data folder /d)")),
                  "Pebblehorn is already running (data folder /d)", "Pebblehorn is already running.",
                  "Pebblehorn is already running (data folder /d)", false},
             Case{page_lost(page_ended_again("it crashed"), {}),
                  "error while running Pebblehorn: the process that shows Pebblehorn's pages stopped again within a "
                  "minute of being restarted (it crashed)",
                  "Pebblehorn's window stopped working.",
                  "The process that shows Pebblehorn's pages stopped again within a minute of being restarted (it "
                  "crashed).\n\nPebblehorn will close; start it again to go on.",
                  true},
             Case{page_lost("the view could not be made again", {"Survival"}),
                  "error while running Pebblehorn: the view could not be made again",
                  "Pebblehorn's window stopped working.",
                  "The view could not be made again.\n\nPebblehorn will close; start it again to go on.\n\nThe game "
                  "\"Survival\" keeps running, but the time you play it from now on is not counted.",
                  true},
             Case{page_lost(page_ended_again(""), {"A", "B", "C"}),
                  "error while running Pebblehorn: the process that shows Pebblehorn's pages stopped again within a "
                  "minute of being restarted",
                  "Pebblehorn's window stopped working.",
                  "The process that shows Pebblehorn's pages stopped again within a minute of being restarted.\n\n"
                  "Pebblehorn will close; start it again to go on.\n\nThe games \"A\", \"B\" and \"C\" keep running, but "
                  "the time you play them from now on is not counted.",
                  true}}) {
        EXPECT_EQ(c.n.line, c.line);
        EXPECT_EQ(c.n.heading, c.heading);
        EXPECT_EQ(c.n.detail, c.detail);
        EXPECT_EQ(c.n.error, c.error);
    }
}

// Only a lock that another process holds says the launcher already runs;
// any other failure to take it cannot start, with its reason.
TEST(HostStart, OnlyALockHeldElsewhereSaysAlreadyRunning) {
    // A lock that was taken, with no error, gives no notice at all.
    EXPECT_FALSE(data_folder_notice(pb::app::RootLock{}));
    struct Case { pb::app::RootLock lock; const char* heading; bool error; };
    for (const auto& c : {
             // Each lock pairs an error with whether another process holds it; only that flag
             // leads to "already running", whatever the error's words say, as the next row shows.
             Case{{pb::Error("Pebblehorn is already running (data folder /d)"), true}, "Pebblehorn is already running.",
                  false},
             Case{{pb::Error("the data folder /d cannot be locked against a second Pebblehorn").context("x"), false},
                  "Pebblehorn cannot start.", true},
             Case{{pb::Error("The data folder /d. cannot be used"), false}, "Pebblehorn cannot start.", true}}) {
        auto n = data_folder_notice(c.lock);
        ASSERT_TRUE(n) << c.lock.status.error().to_string();
        EXPECT_EQ(n->heading, c.heading);
        EXPECT_EQ(n->error, c.error);
        // The box shows the error's full text, including any context added to it.
        EXPECT_EQ(n->detail, c.lock.status.error().to_string());
    }
}

// The games that keep running when the page is lost: each instance's name,
// else its id.
TEST(HostStart, RunningGamesAreNamedByTheirInstances) {
    // Static, so the folder outlives this test; the data root may stay fixed to it for the rest of
    // the run.
    static pbtest::TempDir home;
    pbtest::set_env("PEBBLEHORN_HOME", home.path());
    // If an earlier test fixed the data root elsewhere, the names below would not come from this
    // folder, so the test stops.
    ASSERT_EQ(pb::data_root(), home.path()) << "the data root was fixed before this test";
    EXPECT_EQ(running_game_names(), std::vector<std::string>{});
    auto inst = pb::instances::create("Survival world", "1.21.1", "vanilla", std::nullopt, 1024);
    ASSERT_TRUE(inst) << inst.error().to_string();
    // A running entry with no process handle is enough to be listed.
    pb::launch::running_insert(inst->id, nullptr);
    pb::launch::running_insert("zz-no-record", nullptr);
    // An id with no instance record is listed by the id itself.
    EXPECT_EQ(running_game_names(), (std::vector<std::string>{"Survival world", "zz-no-record"}));
    // Removed again so later tests see no running games.
    pb::launch::running_remove(inst->id);
    pb::launch::running_remove("zz-no-record");
}

// The page is brought back, unless it ended within a minute of the last time
// it was: a page that ran steadily for longer is brought back as often as
// that happens (both systems).
TEST(HostStart, APageIsBroughtBackUnlessItEndedSoonAfterTheLastTime) {
    // One second in the time unit reload_at takes: the messages divide by s to print seconds.
    constexpr int64_t s = 1000 * 1000;
    struct Case { int64_t ended_at; bool reload; };
    PageReloads reloads;
    // Trace: 5 s reloads; 5 s plus one unit and 64 s fall within a minute of that reload and do
    // not; 65 s is exactly 60 s later and reloads; 200 s reloads; 259 s is 59 s after it and does
    // not; 261 s is 61 s after and does. Ends that were not reloaded do not restart the minute.
    for (const auto& c : {Case{5 * s, true}, Case{5 * s + 1, false}, Case{64 * s, false}, Case{65 * s, true},
                          Case{200 * s, true}, Case{259 * s, false}, Case{261 * s, true}})
        EXPECT_EQ(reloads.reload_at(c.ended_at), c.reload) << c.ended_at / s << " s";
}

// A GUI program's standard error is shown nowhere: the player gets the box,
// except in the test mode; the line goes to standard error either way.
TEST(HostStart, TheNoticeReachesThePlayerUnlessInTestMode) {
    for (bool automation : {false, true}) {
        std::vector<std::string> shown;
        testing::internal::CaptureStderr();
        // tell always writes the line to standard error, and calls the box function only outside
        // automation.
        tell(start_failure("no runtime"), automation, [&](const StartNotice& n) { shown.push_back(n.detail); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "error while running Pebblehorn: no runtime\n");
        EXPECT_EQ(shown, automation ? std::vector<std::string>{} : std::vector<std::string>{"no runtime"});
    }
    testing::internal::CaptureStderr();
    // With no box function only the line is written.
    tell(start_failure("no display"), false, nullptr); // no box to show it in
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error while running Pebblehorn: no display\n");
}

TEST(HostStart, DeveloperToolsAreOffInAReleaseBuild) {
    pbtest::set_env("PEBBLEHORN_DEVTOOLS", "1");
#ifdef NDEBUG
    // In a build with NDEBUG the variable has no effect.
    EXPECT_FALSE(developer_tools_wanted());
#else
    EXPECT_TRUE(developer_tools_wanted());
#endif
    // "0" turns the tools off in either build.
    pbtest::set_env("PEBBLEHORN_DEVTOOLS", "0");
    EXPECT_FALSE(developer_tools_wanted());
    // Unset so later tests see the variable as it was before.
    pbtest::unset_env("PEBBLEHORN_DEVTOOLS");
}

// ---- the sign-in window -----------------------------------------------------

// The toolkit's part as a record of what it was asked to do.
struct FakeSignInToolkit : SignInToolkit {
    // When set, open refuses with this reason and records nothing.
    std::optional<std::string> refuse; // open fails with this reason
    std::vector<std::string> opened;
    std::vector<std::shared_ptr<SignInWindow>> windows;
    std::vector<void*> closed;
    // Handles given out as 1, 2, ... so tests can tell which window close was asked for.
    int next = 1;
    // Stores the fake handle in the SignInWindow and keeps the window so the test can drive its
    // events.
    pb::Status open(const std::string& url, const std::shared_ptr<SignInWindow>& s) override {
        if (refuse) return pb::Error(*refuse);
        opened.push_back(url);
        s->window = reinterpret_cast<void*>(static_cast<intptr_t>(next++));
        windows.push_back(s);
        return {};
    }
    // Records the handle of the window asked to close.
    void close(SignInWindow& s) override { closed.push_back(s.window); }
};

// open() waits for the main thread: it runs on a thread of its own here.
pb::Status open_from_worker(pb::accounts::SignInWindowHost& host, const std::string& url,
                            pb::accounts::SignInWindowEvents events) {
    // Written by the caller thread and read only after join.
    pb::Status result;
    std::atomic<bool> done{false};
    // host.open blocks until the main-thread queue runs its work; called on the test's own thread
    // nothing would drain the queue and it would wait forever.
    std::thread caller([&] {
        result = host.open(url, std::move(events));
        done = true;
    });
    // Drains the queue repeatedly until the caller reports it is done; done is atomic so this
    // thread sees the caller's write.
    while (!done) {
        run_main_thread_queue();
        std::this_thread::yield();
    }
    caller.join();
    return result;
}

TEST(HostSignIn, AWindowThatCannotBeMadeFailsTheSignInAtOnceWithItsReason) {
    // Clears work left by earlier tests.
    run_main_thread_queue();
    auto toolkit = std::make_shared<FakeSignInToolkit>();
    toolkit->refuse = "this runtime cannot make a private web view";
    auto host = make_sign_in_window_host(toolkit);
    bool destroyed = false;
    pb::accounts::SignInWindowEvents events;
    events.on_destroyed = [&] { destroyed = true; };
    auto st = open_from_worker(*host, "https://login.example/", std::move(events));
    ASSERT_FALSE(st);
    // The toolkit's reason is kept after the fixed prefix.
    EXPECT_EQ(st.error().to_string(), "could not create the sign-in window: this runtime cannot make a private web view");
    // Nothing is left to close, and no "closed" ending follows.
    host->close();
    // Runs any close the host queued; none should reach the toolkit, since no window exists.
    run_main_thread_queue();
    EXPECT_TRUE(toolkit->closed.empty());
    // A window that never opened is not reported as destroyed.
    EXPECT_FALSE(destroyed);
}

TEST(HostSignIn, TheWindowReportsToTheAccountsCoreAndOnlyTheOpenOneIsClosed) {
    run_main_thread_queue();
    auto toolkit = std::make_shared<FakeSignInToolkit>();
    auto host = make_sign_in_window_host(toolkit);
    std::vector<std::string> log;
    // Each set of events logs under its name; a navigation is allowed unless the target contains
    // "redirect".
    auto events_for = [&](const std::string& name) {
        pb::accounts::SignInWindowEvents e;
        e.on_navigation = [&log, name](const std::string& to) {
            log.push_back(name + " to " + to);
            return to.find("redirect") == std::string::npos;
        };
        e.on_load_failed = [&log, name](const std::string& why) { log.push_back(name + " failed: " + why); };
        e.on_destroyed = [&log, name] { log.push_back(name + " destroyed"); };
        return e;
    };
    ASSERT_TRUE(open_from_worker(*host, "https://login.example/a", events_for("first")));
    ASSERT_EQ(toolkit->windows.size(), 1u);
    auto first = toolkit->windows[0];
    // The host passes each navigation to the events and returns their verdict.
    EXPECT_TRUE(first->navigation("https://login.example/next"));
    EXPECT_FALSE(first->navigation("https://login.example/redirect?code=1"));
    // A load failure reaches on_load_failed with its text unchanged.
    first->load_failed("no connection to the server could be made, web error status CANNOT_CONNECT");

    // A second sign-in: the first window is asked to go, then the new one opens.
    host->close();
    // Opening a second window after close asked the toolkit to close the first before opening the
    // new one.
    ASSERT_TRUE(open_from_worker(*host, "https://login.example/b", events_for("second")));
    // Only the first window was closed at this point.
    EXPECT_EQ(toolkit->closed, std::vector<void*>{first->window});
    auto second = toolkit->windows.at(1);
    first->destroyed();
    // A second destroyed for the same window adds nothing to the log, which shows "first
    // destroyed" once.
    first->destroyed(); // told once only
    // close now targets the second window, the one still open.
    host->close();
    run_main_thread_queue();
    EXPECT_EQ(toolkit->closed.back(), second->window); // the open one, not the first
    second->destroyed();
    // With the second destroyed too, close finds nothing open and the toolkit's close count stays
    // at 2.
    host->close();
    run_main_thread_queue();
    EXPECT_EQ(toolkit->closed.size(), 2u); // none open: nothing to close

    EXPECT_EQ(toolkit->opened, (std::vector<std::string>{"https://login.example/a", "https://login.example/b"}));
    // Events of both windows in order; the redirect was logged even though it was refused.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "first to https://login.example/next", "first to https://login.example/redirect?code=1",
                       "first failed: no connection to the server could be made, web error status CANNOT_CONNECT",
                       "first destroyed", "second destroyed"}));
    // The sign-in window's fixed title and size, checked word for word and pixel for pixel.
    EXPECT_EQ(kSignInTitle, "Sign in with Microsoft - Pebblehorn");
    EXPECT_EQ(kSignInWidth, 520);
    EXPECT_EQ(kSignInHeight, 680);
}

// A view that reloads while calls are pending: every document numbers its
// calls from 1, so the old document's replies must not reach the new one.
TEST(HostBridge, RepliesGoOnlyToTheDocumentThatAsked) {
    FakeWindow window;
    Bridge b;
    b.attach(&window, nullptr, nullptr);
    std::vector<std::string> posted;
    // Replies that pass the document check are posted through this callback.
    DocumentReplies replies([&](const std::string& m) { posted.push_back(m); });
    // Starts the first document; each call to document_started begins a new one.
    replies.document_started();

    // The first document asks; before its replies are sent, the page reloads.
    auto first = replies.for_current_document();
    // Answered at once with false, but the post itself waits on the main-thread queue.
    b.handle(R"({"id":1,"cmd":"window:is_maximized"})", true, first);
    // Also answered before the reload, yet it never appears in posted below: whether a reply is
    // still for the current document is decided when the queued send runs.
    first(pb::app::parse_invocation(R"({"id":2,"cmd":"slow"})"))->reply(pb::Json("late")); // answered now
    // Held unanswered across the reload.
    auto held = first(pb::app::parse_invocation(R"({"id":3,"cmd":"slower"})"));
    // The reload: replies made for the first document no longer go out.
    replies.document_started();

    // The new document's first call carries the same id.
    b.handle(R"({"id":1,"cmd":"window:is_visible"})", true, replies.for_current_document());
    // A reply for the old document made after the reload is dropped as well.
    held->reply(pb::Json("later still")); // answered after the reload
    run_main_thread_queue();
    // Only the new document's answer to its own id 1, is_visible true, is posted, though the old
    // document also used id 1.
    EXPECT_EQ(posted, (std::vector<std::string>{R"({"id":1,"ok":true})"}));

    // Replies are sent on the main thread only, in order.
    posted.clear();
    auto now = replies.for_current_document();
    now(pb::app::parse_invocation(R"({"id":"a","cmd":"x"})"))->reply_error("no");
    now(pb::app::parse_invocation(R"({"id":"b","cmd":"x"})"))->reply(nullptr);
    // Nothing is posted until the main thread runs.
    EXPECT_TRUE(posted.empty());
    run_main_thread_queue();
    // Both replies go out in the order they were made, error and success alike.
    EXPECT_EQ(posted, (std::vector<std::string>{R"({"id":"a","err":"no"})", R"({"id":"b","ok":null})"}));
}

// The patterns join one "*.ext" per cleaned extension with ';'; an empty list gives an empty
// string.
TEST(HostDialogs, FilterPatternsKeepEachExtensionOnePattern) {
    struct Case { std::vector<std::string> exts; const char* patterns; };
    for (const auto& c : {Case{{"png"}, "*.png"}, Case{{"png", "jpg", "jpeg"}, "*.png;*.jpg;*.jpeg"},
                          Case{{"a;b", "", "c|d"}, "*.ab;*.cd"}, Case{{}, ""}})
        EXPECT_EQ(filter_patterns({"x", c.exts}), c.patterns);
}

TEST(HostCommands, NamesOutsideTheHostTableAreNotHandled) {
    // A responder that ignores its answer, as only the return value is checked.
    auto responder = std::make_shared<pb::app::Responder>("x", [](bool, std::string) {});
    // Each name is outside the host's table, so run_host_command returns false and leaves it to
    // others; null window and dialogs are never touched.
    for (const char* name : {"window:set_size", "window:", "dialog:ask", "opener:run", "opener:open_path", "tray:show"})
        EXPECT_FALSE(run_host_command(name, pb::Json::object(), responder, nullptr, nullptr)) << name;
}

TEST(HostEvents, EventsFromAnyThreadReachTheViewsInOneBatchInOrder) {
    Bridge b;
    std::vector<std::string> delivered;
    // The sink gets one string holding the scripts of a batch of events.
    b.attach(nullptr, nullptr, [&](const std::string& scripts) { delivered.push_back(scripts); });
    std::thread t([&] {
        // Emitted from another thread; emit takes a JSON value, emit_text the payload as JSON text
        // already.
        b.emit("pb:progress", pb::Json{{"id", "a"}});
        b.emit_text("pb:game-log", R"({"line":"x"})");
    });
    t.join();
    b.emit("pb:instances-changed", pb::Json{{"id", "b"}});
    // Emitting only queued work for the main thread; the sink has not run.
    EXPECT_TRUE(delivered.empty()); // nothing runs off the main thread
    // Three emits, one queued delivery: events are gathered into a single batch.
    EXPECT_EQ(run_main_thread_queue(), 1u);
    ASSERT_EQ(delivered.size(), 1u);
    const std::string& s = delivered[0];
    // The events appear in the batch in the order they were emitted, across both threads.
    auto p = s.find("\"pb:progress\""), l = s.find("\"pb:game-log\""), i = s.find("\"pb:instances-changed\"");
    ASSERT_NE(i, std::string::npos);
    EXPECT_LT(p, l);
    EXPECT_LT(l, i);
    // An event after the batch was delivered starts a new batch.
    b.emit("pb:game-exit", pb::Json{{"code", 0}});
    EXPECT_EQ(run_main_thread_queue(), 1u);
    EXPECT_EQ(delivered.size(), 2u);
}

// ---- the asset scope and the two schemes -------------------------------------

TEST(HostAssets, PercentDecodingRefusesBadEscapesAndNul) {
    // %2F decodes to '/' and %20 to a space, so a whole path can travel as one component.
    EXPECT_EQ(*percent_decode("%2Fhome%2Fa%20b.png"), "/home/a b.png");
    // Refused: a lone '%', an escape cut short, non-hex digits, and an escape that decodes to NUL.
    for (const char* bad : {"%", "%2", "%zz", "a%00b"}) EXPECT_FALSE(percent_decode(bad)) << bad;
}

// Every header is read against a 100-byte file; ranges are inclusive, so the last byte is 99.
TEST(HostAssets, ByteRanges) {
    using R = std::vector<std::pair<uint64_t, uint64_t>>;
    struct Case { const char* header; bool satisfiable; bool whole; R ranges; };
    // Rows: an open end runs to byte 99; "-n" means the last n bytes, clamped to the file; an end
    // past the file is clamped; an unsatisfiable range among others is dropped; malformed headers,
    // ranges adding up to more than the file, and many one-byte ranges give the whole file; when
    // none is satisfiable the answer is unsatisfiable.
    const Case cases[] = {
        {"bytes=0-7", true, false, {{0, 7}}},
        {"bytes=5-", true, false, {{5, 99}}},
        {"bytes=-10", true, false, {{90, 99}}},
        {"bytes=-100", true, false, {{0, 99}}},
        {"bytes=-500", true, false, {{0, 99}}},                 // more than the file: all of it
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
        // The outer result fails for an unsatisfiable request; an empty inner optional means send
        // the whole file; otherwise it holds the ranges.
        auto r = parse_ranges(c.header, 100);
        ASSERT_EQ(bool(r), c.satisfiable) << c.header;
        if (!c.satisfiable) continue;
        ASSERT_EQ(!r->has_value(), c.whole) << c.header;
        if (c.whole) continue;
        R got;
        // first and last are both inclusive byte offsets.
        for (const auto& br : **r) got.emplace_back(br.first, br.last);
        EXPECT_EQ(got, c.ranges) << c.header;
    }
}

TEST(HostAssets, MultipartPartsNameTheirRanges) {
    // Range ends are inclusive: {2, 5} of 10 bytes is "bytes 2-5/10".
    EXPECT_EQ(content_range({2, 5}, 10), "bytes 2-5/10");
    // Each part starts with its boundary, its type and its range, then a blank line before the
    // bytes.
    EXPECT_EQ(part_head("B", "image/png", {0, 1}, 10), "--B\r\nContent-Type: image/png\r\nContent-Range: bytes 0-1/10\r\n\r\n");
    // The closing boundary has two trailing hyphens.
    EXPECT_EQ(closing_line("B"), "--B--\r\n");
}

TEST(HostAssets, ContentTypes) {
    // The extension is matched without regard to case: "B.PNG" is a PNG.
    EXPECT_EQ(content_type_for("a/B.PNG"), "image/png");
    EXPECT_EQ(content_type_for("x.webp"), "image/webp");
    EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("f.woff2"), "font/woff2");
    // An unknown extension gets the generic binary type.
    EXPECT_EQ(content_type_for("run.sh"), "application/octet-stream");
}

// The address the page's assetUrl makes: the whole path as one URI component.
std::string asset_url(const fs::path& p) {
    // Letters, digits and "-_.~" stay as they are; every other byte, '/' included, becomes %XX in
    // uppercase hex, so a space (0x20) gives "%20" and '/' (0x2F) gives "%2F".
    std::string out = "pb-asset://localhost/";
    // Works on the path's UTF-8 bytes, so a character of several bytes becomes several escapes.
    for (unsigned char c : pb::fs::path_to_utf8(p)) {
        // The cast to unsigned char keeps bytes above 0x7F out of isalnum's undefined range.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            // The high four bits pick the first digit and the low four the second: 0x2F gives '2'
            // then 'F'.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(HostAssets, ServesOnlyRegularFilesInsideTheAllowedFolders) {
    pbtest::TempDir tmp;
    fs::path allowed = tmp.path() / "backgrounds", other = tmp.path() / "meta";
    pbtest::write_file(allowed / "bg.png", "png");
    const fs::path named_file = allowed / pb::fs::path_from_utf8("n\xC3\xA4me.png"); // a name outside ASCII
    pbtest::write_file(named_file, "png");
    pbtest::write_file(other / "secret.png", "secret");
    // A symlink may not be possible here; when it fails the link case is left out.
    const bool links = pbtest::make_symlink(other / "secret.png", allowed / "link.png");
    allow_asset_dir(allowed);
    // A folder that does not exist yet can still be allowed; files under it are refused until it
    // exists.
    allow_asset_dir(tmp.path() / "skins"); // not created yet: allowed, serves nothing

    // A query after the path is ignored when resolving.
    auto ok = resolve_asset_url(asset_url(allowed / "bg.png") + "?v=2");
    ASSERT_TRUE(ok) << ok.error().to_string();
    // The answer is the file's canonical path.
    EXPECT_EQ(pb::fs::path_to_utf8(*ok), pb::fs::path_to_utf8(fs::canonical(allowed / "bg.png")));
    auto named = resolve_asset_url(asset_url(named_file)); // (UTF-8 in the address)
    EXPECT_TRUE(named) << named.error().to_string();
    // Refused: a file outside the allowed folders, the folder itself, a path leaving it by "..", a
    // missing file, and a file under the allowed folder that does not exist.
    std::vector<fs::path> refused = {other / "secret.png", allowed, allowed / ".." / "meta" / "secret.png",
                                     allowed / "missing.png", tmp.path() / "skins" / "a.png"};
    // A link inside the folder pointing outside it is refused.
    if (links) refused.push_back(allowed / "link.png");
    for (const fs::path& p : refused) EXPECT_FALSE(resolve_asset_url(asset_url(p))) << p;
    // After decoding, "relative.png" is not an absolute path, so it is refused.
    EXPECT_FALSE(resolve_asset_url("pb-asset://localhost/relative.png"));
    EXPECT_FALSE(resolve_asset_url("pb-asset://other/" + asset_url(allowed / "bg.png").substr(21)));
}

TEST(HostSchemes, TheAppSchemeServesTheEmbeddedFilesWithThePolicy) {
    // The same config the app serves, so sizes can be compared with the embedded files.
    const AppConfig& c = build_config();
    struct Case { std::string uri; int status; const char* type; };
    // The file with the greatest path in the container's order, used to show any embedded file is
    // served, not only index.html.
    const std::string script = std::string(c.files.rbegin()->first);
    // The root serves index.html, a query and a fragment are ignored, and a missing file, another
    // host or another scheme all give 404 as plain text.
    for (const auto& k : {Case{"pebblehorn://app/", 200, "text/html; charset=utf-8"},
                          Case{"pebblehorn://app/index.html?x=1#top", 200, "text/html; charset=utf-8"},
                          Case{"pebblehorn://app/missing.js", 404, "text/plain"},
                          Case{"pebblehorn://app.evil/index.html", 404, "text/plain"},
                          Case{"pb-asset://localhost/index.html", 404, "text/plain"}}) {
        SchemeResponse r = answer_app_request(c, k.uri);
        EXPECT_EQ(r.status, k.status) << k.uri;
        EXPECT_EQ(r.content_type, k.type) << k.uri;
        // Every answer, 404s included, carries the page policy and nosniff.
        ASSERT_NE(r.header("Content-Security-Policy"), nullptr) << k.uri;
        EXPECT_EQ(*r.header("Content-Security-Policy"), c.csp);
        EXPECT_EQ(*r.header("X-Content-Type-Options"), "nosniff");
        if (k.status == 200) {
            // The root and index.html both return index.html's bytes.
            EXPECT_EQ(r.size, c.files.at("/index.html")->size);
            auto body = body_bytes(r);
            ASSERT_TRUE(body);
            EXPECT_EQ(body->size(), r.size);
        }
    }
    SchemeResponse any = answer_app_request(c, "pebblehorn://app" + script);
    EXPECT_EQ(any.status, 200) << script;
    // The header block starts with Content-Type followed directly by the policy.
    EXPECT_EQ(header_block(any).rfind("Content-Type: " + any.content_type + "\r\nContent-Security-Policy: ", 0), 0u);
}

TEST(HostSchemes, TheAssetSchemeServesWholeFilesRangesAndRefusals) {
    pbtest::TempDir tmp;
    fs::path dir = tmp.path() / "instances";
    std::string bytes;
    // Byte i is 'a' + i % 26, so bytes 98 and 99 are "uv" and bytes 0 and 1 are "ab".
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
    pbtest::write_file(dir / "icon.png", bytes);
    pbtest::write_file(tmp.path() / "meta" / "x.png", "x");
    allow_asset_dir(dir);
    const std::string url = asset_url(dir / "icon.png");

    // An empty range header means the whole file, with status 200.
    SchemeResponse whole = answer_asset_request(url, "");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.content_type, "image/png");
    // Assets may be read by the app origin only, and the sandbox policy keeps an asset opened as a
    // document from running anything.
    EXPECT_EQ(*whole.header("Access-Control-Allow-Origin"), "pebblehorn://app");
    EXPECT_EQ(*whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(*whole.header("Content-Security-Policy"), "default-src 'none'; sandbox");
    EXPECT_EQ(whole.size, 100u);
    EXPECT_EQ(*body_bytes(whole), bytes);

    // One range gives 206 with a Content-Range header and only those ten bytes.
    SchemeResponse one = answer_asset_request(url, "bytes=10-19");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.content_type, "image/png");
    EXPECT_EQ(*one.header("Content-Range"), "bytes 10-19/100");
    EXPECT_EQ(*body_bytes(one), bytes.substr(10, 10));

    // Two ranges give a multipart body; "-2" is the last two bytes, 98-99.
    SchemeResponse two = answer_asset_request(url, "bytes=0-1,-2");
    EXPECT_EQ(two.status, 206);
    EXPECT_EQ(two.content_type, "multipart/byteranges; boundary=" + std::string(kByteRangesBoundary));
    const std::string b(kByteRangesBoundary);
    EXPECT_EQ(*body_bytes(two), "--" + b + "\r\nContent-Type: image/png\r\nContent-Range: bytes 0-1/100\r\n\r\nab\r\n" +
                                    "--" + b + "\r\nContent-Type: image/png\r\nContent-Range: bytes 98-99/100\r\n\r\nuv\r\n" +
                                    "--" + b + "--\r\n");
    // The stated size matches the multipart body exactly.
    EXPECT_EQ(two.size, body_bytes(two)->size());

    for (const SchemeResponse* r : {&whole, &one, &two}) {
        ASSERT_NE(r->header("X-Content-Type-Options"), nullptr) << r->status;
        EXPECT_EQ(*r->header("X-Content-Type-Options"), "nosniff") << r->status;
    }

    // A start at the file's size is unsatisfiable: 416, with "*" naming only the file's length,
    // and no body.
    SchemeResponse past = answer_asset_request(url, "bytes=100-");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(*past.header("Content-Range"), "bytes */100");
    EXPECT_EQ(past.size, 0u);

    // Outside the folders, missing, a folder, or a bad escape: each gives an empty 404 that still
    // carries the origin header.
    for (const std::string& refused : {asset_url(tmp.path() / "meta" / "x.png"), asset_url(dir / "none.png"),
                                       asset_url(dir), std::string("pb-asset://localhost/%zz")}) {
        SchemeResponse r = answer_asset_request(refused, "");
        EXPECT_EQ(r.status, 404) << refused;
        EXPECT_EQ(r.size, 0u) << refused;
        EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "pebblehorn://app");
    }
}

// ---- the opener --------------------------------------------------------------

TEST(HostOpener, OnlyAbsoluteWebAddressesOpen) {
    // A web address that passes comes back unchanged.
    EXPECT_EQ(parse_web_url("https://modrinth.com/mod/x?a=1"), "https://modrinth.com/mod/x?a=1");
    // Accepted: either scheme in any case, ports, IPv6 hosts, user information, punycode hosts,
    // and a fragment or query straight after the host, even an empty one.
    for (const char* good : {"http://example.com", "HTTPS://Example.com:8443/a#b", "http://[::1]:8080/",
                             "https://user@example.com/", "https://xn--bcher-kva.example/", "https://example.com#news",
                             "https://example.com?q=1", "http://example.com:8080?a=b#c", "https://[::1]#top",
                             "https://example.com/#", "https://example.com?"})
        EXPECT_EQ(parse_web_url(good), good) << good;
    // Refused: other schemes, missing or empty hosts, no "//", spaces, tabs, quotes, angle
    // brackets, backslashes, a bad port, an unclosed IPv6 bracket, and a port with no host.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https:///path",
                            "ftp://example.com/", "example.com", "/usr/bin/env", "https://exa mple.com/", "",
                            "https:example.com", "https://a.com:80x/", "https://[::1/", "https://a\"b.com/",
                            "https://a.com/\\..\\", "https://a.com/\t", "https://a<b>.com/", "http://:80/"})
        EXPECT_FALSE(parse_web_url(bad)) << bad;
}

// Records each request and always succeeds, so only CheckedOpener's checks can make a call fail.
struct RecordingOpener : pb::platform::Opener {
    std::vector<std::string> opened;
    pb::Status open_folder(const fs::path& p) override { return note("folder " + pb::fs::path_to_utf8(p)); }
    pb::Status reveal_file(const fs::path& p) override { return note("reveal " + pb::fs::path_to_utf8(p)); }
    pb::Status open_url(const std::string& u) override { return note("url " + u); }
    pb::Status note(std::string s) {
        opened.push_back(std::move(s));
        return {};
    }
};

TEST(HostOpener, TheSystemOpenerGetsOnlyWhatPassesTheChecks) {
    pbtest::TempDir tmp;
    pbtest::write_file(tmp / "f.txt", "x");
    RecordingOpener system;
    // Wraps the system opener; a request reaches it only after passing CheckedOpener's checks.
    CheckedOpener opener(system);
    EXPECT_TRUE(opener.open_folder(tmp.path()));
    EXPECT_TRUE(opener.reveal_file(tmp / "f.txt"));
    EXPECT_TRUE(opener.open_url("https://modrinth.com/"));
    EXPECT_TRUE(opener.open_url("https://example.com#news"));
    // Each failed check names its reason with the path or address, and the request stops there.
    EXPECT_EQ(opener.open_folder(tmp / "f.txt").error().to_string(), "not a folder: " + pb::fs::path_to_utf8(tmp / "f.txt"));
    EXPECT_EQ(opener.reveal_file(tmp / "gone").error().to_string(), "not found: " + pb::fs::path_to_utf8(tmp / "gone"));
    EXPECT_EQ(opener.open_url("file:///etc/passwd").error().to_string(), "Only http and https links can be opened");
    // Only the four requests that passed reached the system opener, in order.
    EXPECT_EQ(system.opened, (std::vector<std::string>{"folder " + pb::fs::path_to_utf8(tmp.path()),
                                                      "reveal " + pb::fs::path_to_utf8(tmp / "f.txt"),
                                                      "url https://modrinth.com/", "url https://example.com#news"}));
}

// ---- the command line --------------------------------------------------------

TEST(HostStart, TestOptionsNeedTheTestMode) {
    struct Case { std::vector<std::string> args; int code; bool automation; };
    // Rows: no options and --automation succeed; test options without --automation, unknown
    // options, and --update-key even with --automation end with code 2.
    for (const auto& c : {Case{{}, 0, false}, Case{{"--automation"}, 0, true}, Case{{"--ca"}, 2, false},
                          Case{{"--connect-to", "a:1:b:2"}, 2, false}, Case{{"--bogus"}, 2, false},
                          Case{{"--automation", "--update-key"}, 2, true}}) {
        StartOptions o;
        EXPECT_EQ(read_start_options(c.args, o), c.code) << (c.args.empty() ? "" : c.args.back());
        // The options are checked only when reading succeeded.
        if (c.code == 0) {
            EXPECT_EQ(o.automation, c.automation);
        }
    }
}

} // namespace
