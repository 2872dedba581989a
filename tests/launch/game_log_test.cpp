/*
 * Tests how game output becomes log lines and log events. The table feeds each case's chunks to a
 * fresh LogLineSplitter, calls finish, and compares the lines its callback received. The cases
 * cover line ends, lines split across reads, invalid UTF-8, hiding the token and the 64 KiB cut.
 * The second test checks GameLogEventText against the Json writer's compact text.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "launch/game_log.hpp"

using pb::launch::LogLineSplitter;
using Lines = std::vector<std::string>;

TEST(GameLogLines, SplittingTable) {
    const std::string token = "tok-0123456789-SECRET";
    // At 70000 bytes this is over the 65536-byte cut, so the line loses 4464 bytes and "after"
    // still arrives as its own line.
    const std::string big(70000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string token;
        Lines want;
    };
    // The token is hidden before the cut: 65532 'y' plus the mask keeps only "<acc". A 2-byte
    // character after 65535 'z' would end at 65537, so it is dropped whole.
    const Case cases[] = {
        {"lf and crlf", {"one\ntwo\r\n"}, token, {"one", "two"}},
        {"cr cr lf keeps one cr", {"a\r\r\n"}, token, {"a\r"}},
        {"empty line", {"\n\n"}, token, {"", ""}},
        {"no final lf", {"last"}, token, {"last"}},
        {"nothing", {}, token, {}},
        {"split across reads", {"ab", "c\r", "\nd"}, token, {"abc", "d"}},
        {"invalid utf-8 goes on", {"bad \xff\xfe end\nnext\n"}, token, {"bad \xEF\xBF\xBD\xEF\xBF\xBD end", "next"}},
        {"token masked twice", {"t=" + token + " again " + token + "\n"}, token,
         {"t=<access token hidden> again <access token hidden>"}},
        {"token split across reads", {"x tok-0123", "456789-SECRET y\n"}, token, {"x <access token hidden> y"}},
        {"short token never masked", {"0 is 0\n"}, "0", {"0 is 0"}},
        {"eight bytes never masked", {"12345678\n"}, "12345678", {"12345678"}},
        {"long line cut at 64 KiB", {big + "\nafter\n"}, token, {std::string(64 * 1024, 'x'), "after"}},
        {"token at the cut still masked", {std::string(64 * 1024 - 4, 'y') + token + "\n"}, token,
         {std::string(64 * 1024 - 4, 'y') + "<acc"}},
        {"cut never splits a character", {std::string(64 * 1024 - 1, 'z') + "\xc3\xbc" + "\n"}, token,
         {std::string(64 * 1024 - 1, 'z')}},
    };
    for (const auto& c : cases) {
        Lines got;
        LogLineSplitter s(c.token, [&](std::string_view l) { got.emplace_back(l); });
        for (const auto& ch : c.chunks) s.feed(ch);
        // finish hands over a last line that has no final LF. With no input, it produces no line.
        s.finish();
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The event text written straight from each line is the payload the Json
// writer gives, key order included, line after line through one buffer.
TEST(GameLogLines, EventTextIsThePayloadAsJson) {
    pb::launch::GameLogEventText event("my-instance", "err");
    // These lines include one longer than a short line, an empty line, characters the writer
    // escapes and an invalid byte, all sent through the same event object.
    for (const std::string& line : {std::string(300, 'x'), std::string("short"), std::string(""),
                                   std::string("tab\tquote\" ü \x01"), std::string("bad \xff")}) {
        pb::Json payload = pb::Json::object();
        payload["instance"] = "my-instance";
        payload["line"] = line;
        payload["stream"] = "err";
        EXPECT_EQ(event.of(line), pb::json::compact(payload));
    }
}
