#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/fs.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

// A runner that ends at start-up, before it reads its input, is an ordinary
// result for the test: its status and message, not a broken pipe.
TEST(CommandRunner, ARunnerThatEndsBeforeReadingItsInputIsReported) {
    TempDir home;
    write_file(home / "meta", ""); // setup fails: "meta" cannot be made
    std::vector<Json> many(20000, Json({{"id", 1}, {"cmd", "get_settings"}})); // more than a pipe holds
    auto r = run_cmd({home.path()}, many);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text.rfind("Failed to setup app: ", 0), 0u) << r.stderr_text;
    EXPECT_EQ(r.reply(1), nullptr);
}

// A line that cannot be read as a whole is still answered under its id when
// the id itself can be read, so the caller is not left waiting.
TEST(CommandRunner, AnUnreadableArgumentIsAnsweredUnderItsId) {
    struct Case {
        std::string line;
        Json id; // the id the error answer carries
    } cases[] = {
        {R"({"id":7,"cmd":"get_instance","args":{"id":"\ud800"}})", 7},        // lone high surrogate
        {R"({"id":8,"cmd":"get_instance","args":{"id":"a\udc00b"}})", 8},      // lone low surrogate
        {"{\"id\":9,\"cmd\":\"get_instance\",\"args\":{\"id\":\"\xff\"}}", 9}, // raw 0xFF byte
        {"{\"id\":\"call-10\",\"cmd\":\"get_instance\",\"args\":{\"id\":\"\xc0\xaf\"}}", "call-10"}, // overlong
        {"{\"id\":\"\xff\",\"cmd\":\"get_settings\"}", nullptr}, // the id itself is unreadable
        {R"({"id":11,"cmd":"get_settings",)", nullptr},            // cut short: nothing can be read
    };
    TempDir home;
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    lines.push_back(R"({"id":12,"cmd":"get_instance","args":{"id":"\ud83d\ude00"}})"); // a real pair still reads
    auto r = run_cmd_lines({home.path()}, lines);
    ASSERT_EQ(r.lines.size(), lines.size()) << r.stderr_text;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(r.lines[i]["id"], cases[i].id);
        ASSERT_TRUE(r.lines[i].contains("err"));
        EXPECT_EQ(r.lines[i]["err"].get<std::string>().rfind("bad invocation: ", 0), 0u) << r.lines[i]["err"];
    }
    EXPECT_EQ(r.lines.back()["id"], 12);
    EXPECT_EQ(r.lines.back()["err"].get<std::string>().rfind("instance ", 0), 0u) << r.lines.back();
}

// The test options' file names are read as the text they are: a CA file in a
// folder whose name is not plain ASCII is still found and trusted.
TEST(CommandRunner, OptionFileNamesKeepTheirLetters) {
    HttpsServer server;
    server.route("GET", "/v2/tag/category", [](const HttpRequest&) { return Reply::json("[]"); });
    TempDir home, elsewhere;
    auto ca = elsewhere.path() / pb::fs::path_from_utf8("CA café ✓") / "ca.pem";
    fs::create_directories(ca.parent_path());
    fs::copy_file(server.ca_file(), ca);
    std::vector<std::string> args{"--ca", pb::fs::path_to_utf8(ca), "--connect-to", server.runner_args().back()};
    auto r = run_cmd({home.path(), args, {}}, {Json({{"id", 1}, {"cmd", "modrinth_categories"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_TRUE(r.lines[0].contains("ok")) << r.lines[0];
    EXPECT_EQ(server.count("/v2/tag/category"), 1u);
}

// One process per data root: while one runner works, a second one on the same
// root ends at once, says why, and changes nothing; once the first has ended,
// the root is free again.
TEST(CommandRunner, ASecondRunnerOnOneDataRootEndsAtOnce) {
    HttpsServer server;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.route("GET", "/v2/tag/category", [released](const HttpRequest&) {
        released.wait();
        return Reply::json("[]");
    });
    TempDir home;
    auto first = std::async(std::launch::async, [&] {
        return run_cmd({home.path(), server.runner_args(), {}}, {Json({{"id", 1}, {"cmd", "modrinth_categories"}})});
    });
    for (int i = 0; i < 2000 && server.count("/v2/tag/category") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.count("/v2/tag/category"), 1u); // the first runner is under way

    auto second = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "add_offline_account"}, {"args", {{"username", "Steve"}}}})});
    release.set_value();
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.stderr_text, "Pebblehorn is already running (data folder " + home.path().string() + ")\n");
    EXPECT_TRUE(second.lines.empty());
    EXPECT_FALSE(fs::exists(home / "accounts.json"));

    auto done = first.get();
    ASSERT_NE(done.reply(1), nullptr) << done.stderr_text;
    EXPECT_EQ((*done.reply(1))["ok"], Json::array());
    auto third = call_cmd({home.path()}, "add_offline_account", Json({{"username", "Steve"}}));
    EXPECT_TRUE(third.contains("ok")) << third.dump();
}
