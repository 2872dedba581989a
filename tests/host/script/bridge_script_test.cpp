// The WebView2 bridge script itself, run in a JavaScript engine (the one
// WebKitGTK brings) with a stand-in for the page's `window`: WebView2 runs it
// in every frame of every document, so it must take hold only in the top
// frame of an app page, and a reply meant for an earlier document of the
// view must not settle a call of the current one.
#include <jsc/jsc.h>

#include <string>

#include <gtest/gtest.h>

#include "host/protocol.hpp"

namespace {

// One document (or frame) with the script run in it.
class Frame {
public:
    Frame(const std::string& href, bool top, bool crypto = false) : ctx_(jsc_context_new()) {
        eval("var window = globalThis; var posted = []; var listeners = []; var settled = [];"
             "window.chrome = { webview: { postMessage: (m) => posted.push(m),"
             "  addEventListener: (type, f) => { if (type === 'message') listeners.push(f); } } };"
             "var location = { href: " + quoted(href) + " };"
             "window.top = " + (top ? "window" : "{}") + ";");
        if (crypto)
            eval("var crypto = { getRandomValues: (a) => { for (let i = 0; i < a.length; i++)"
                 "  a[i] = Math.floor(Math.random() * 4294967296); return a; } };");
        eval(pb::host::bridge_script(pb::host::Channel::WebView2Message));
    }
    ~Frame() { g_object_unref(ctx_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The value of `code` as text ("undefined" for none); an exception fails the test.
    std::string eval(const std::string& code) {
        JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
        if (JSCException* e = jsc_context_get_exception(ctx_)) {
            ADD_FAILURE() << jsc_exception_get_message(e) << "\n" << code;
            jsc_context_clear_exception(ctx_);
        }
        char* s = jsc_value_to_string(v);
        std::string out = s ? s : "";
        g_free(s);
        g_object_unref(v);
        return out;
    }
    bool bridged() { return eval("typeof window.__PEBBLEHORN__") == "object"; }
    // Calls `cmd`; what it settles with lands in `settled`. The id it posted.
    std::string invoke(const std::string& cmd) {
        eval("window.__PEBBLEHORN__.invoke(" + quoted(cmd) +
             ").then((v) => settled.push('ok ' + v), (e) => settled.push('err ' + e));");
        return eval("JSON.parse(posted[posted.length - 1]).id");
    }
    // A reply posted to the document, as WebView2 hands it to the page.
    void reply(const std::string& text) { eval("listeners.forEach((f) => f({ data: " + quoted(text) + " }));"); }
    std::string settled() { return eval("settled.join('|')"); }

private:
    static std::string quoted(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    JSCContext* ctx_;
};

TEST(HostBridgeScript, TakesHoldOnlyInTheTopFrameOfAnAppPage) {
    struct Case {
        const char* href;
        bool top;
        bool bridged;
    };
    for (auto c : {Case{"pebblehorn://app/index.html", true, true}, Case{"pebblehorn://app/index.html#/x", true, true},
                   Case{"pebblehorn://app/index.html", false, false}, Case{"https://example.com/", true, false},
                   Case{"pebblehorn://application/index.html", true, false},
                   Case{"pb-asset://localhost/x.html", true, false}, Case{"about:blank", false, false}}) {
        Frame f(c.href, c.top);
        EXPECT_EQ(f.bridged(), c.bridged) << c.href << (c.top ? " (top)" : " (child frame)");
    }
}

TEST(HostBridgeScript, AReplyForAnEarlierDocumentSettlesNoCallOfThisOne) {
    for (bool crypto : {false, true}) {
        Frame before("pebblehorn://app/index.html", true, crypto);
        Frame now("pebblehorn://app/index.html", true, crypto); // the same view after a reload
        const std::string old_id = before.invoke("get_settings");
        const std::string id = now.invoke("get_settings");
        EXPECT_NE(old_id, id); // each document numbers from 1, under its own name
        EXPECT_EQ(id.substr(id.size() - 2), ".1");

        now.reply(R"({"id":")" + old_id + R"(","ok":"meant for the old page"})");
        now.reply(R"({"id":1,"ok":"a bare number"})");
        EXPECT_EQ(now.settled(), "");
        now.reply(R"({"id":")" + id + R"(","err":"refused"})");
        EXPECT_EQ(now.settled(), "err refused");
        // A call is settled once.
        now.reply(R"({"id":")" + id + R"(","ok":"again"})");
        EXPECT_EQ(now.settled(), "err refused");
        const std::string second = now.invoke("get_instances");
        now.reply(R"({"id":")" + second + R"(","ok":5})");
        EXPECT_EQ(now.settled(), "err refused|ok 5");
    }
}

} // namespace
