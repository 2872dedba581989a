/*
 * Tests the command table and the dispatcher that runs commands by name. Several tests replace a
 * command's body with set_body, then call dispatch_command with a Responder whose callback
 * receives ok and the answer text. Synchronous commands answer before dispatch_command returns,
 * and answer_of waits on a promise for asynchronous ones. A Responder destroyed without answering
 * sends an error, and argument errors, exceptions and error chains all come back as one-line error
 * answers.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>

#include "app/dispatcher.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

// Of the 62 commands, 34 run synchronously; EachCommandHasItsKind names them all.
TEST(Dispatcher, KnowsSixtyTwoCommandsWithTheirKinds) {
    const auto& specs = pb::app::command_table();
    ASSERT_EQ(specs.size(), 62u);
    size_t sync = 0;
    for (const auto& s : specs) sync += s.kind == pb::cmd::Kind::Sync;
    EXPECT_EQ(sync, 34u);
}

TEST(Dispatcher, UnknownNamesAreAnsweredExactlyAsSent) {
    TempDir home;
    // Names are matched exactly: a capital letter or a trailing space means not found, and the
    // message repeats the name as sent, space included.
    auto r = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "Get_settings"}}),
                                     Json({{"id", 2}, {"cmd", "get_settings "}})});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.reply(1)->at("err"), "Command Get_settings not found");
    EXPECT_EQ(r.reply(2)->at("err"), "Command get_settings  not found");
}

TEST(Dispatcher, ArgumentTexts) {
    // The replacement body only reads the id, so the answers below are the argument reader's own
    // messages.
    pb::app::set_body("get_instance", [](const pb::cmd::Args& a) -> pb::Result<Json> {
        PB_ASSIGN(auto id, a.text("id"));
        return Json(id);
    });
    struct Case { Json args; std::string expected; };
    std::vector<Case> cases = {
        {Json::object(), "invalid args `id` for command `get_instance`: command get_instance missing required key id"},
        {Json({{"id", 5}}), "invalid args `id` for command `get_instance`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        std::string got;
        // get_instance is synchronous, so the callback has run by the time dispatch_command
        // returns, and got can be checked at once.
        auto resp = std::make_shared<pb::app::Responder>("get_instance", [&](bool ok, std::string p) {
            EXPECT_FALSE(ok);
            got = p;
        });
        ASSERT_TRUE(pb::app::dispatch_command("get_instance", c.args, resp));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Dispatcher, OptionalNumbersCheckTheirRange) {
    // opt_u32 accepts only values that fit in an unsigned 32-bit integer, so -1 and 5000000000
    // fail. A null counts as absent and gives an empty optional inside a success.
    pb::Json args = {{"memoryMb", -1}};
    pb::cmd::Args a("create_instance", args);
    auto r = a.opt_u32("memoryMb");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "invalid args `memoryMb` for command `create_instance`: invalid value: integer `-1`, expected u32");
    pb::cmd::Args b("create_instance", Json({{"memoryMb", 5000000000ull}}));
    EXPECT_FALSE(b.opt_u32("memoryMb"));
    pb::cmd::Args c("create_instance", Json({{"memoryMb", nullptr}}));
    EXPECT_FALSE(c.opt_u32("memoryMb")->has_value());
}

TEST(Dispatcher, DroppedResponderAnswersAnError) {
    std::string got;
    bool ok = true;
    {
        // The responder leaves scope without answering, so its destructor sends the error.
        pb::app::Responder r("launch_instance", [&](bool o, std::string p) { ok = o; got = p; });
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "launch_instance ended without an answer");
}

namespace {

// Dispatches one invocation and waits (with a generous bound) for its answer.
std::pair<bool, std::string> answer_of(const std::string& cmd, const Json& args) {
    // The promise is held by shared_ptr in the callback, so it stays alive if the task answers
    // late. The 10-second wait turns a hang into a failed comparison.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto fut = done->get_future();
    auto resp = std::make_shared<pb::app::Responder>(
        cmd, [done](bool ok, std::string p) { done->set_value({ok, std::move(p)}); });
    EXPECT_TRUE(pb::app::dispatch_command(cmd, args, std::move(resp)));
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer"};
    return fut.get();
}

} // namespace

TEST(Dispatcher, AsynchronousCommandsReadTheirArgumentsInTheirTask) {
    // Argument errors for an asynchronous command come back through the answer, because
    // dispatch_command still accepts the call. Extra keys such as extra are ignored.
    pb::app::set_body("loader_versions", [](const pb::cmd::Args& a) -> pb::Result<Json> {
        PB_ASSIGN(auto loader, a.text("loader"));
        PB_ASSIGN(auto game, a.text("game"));
        return Json({loader, game});
    });
    EXPECT_EQ(answer_of("loader_versions", {{"game", "1.21"}}),
              std::make_pair(false, std::string("invalid args `loader` for command `loader_versions`: "
                                                "command loader_versions missing required key loader")));
    EXPECT_EQ(answer_of("loader_versions", {{"loader", "fabric"}, {"game", "1.21"}, {"extra", 1}}),
              std::make_pair(true, std::string(R"(["fabric","1.21"])")));
}

TEST(Dispatcher, AnExceptionBecomesAnErrorAnswer) {
    // An exception thrown by a body is caught and answered as the command name, "failed
    // unexpectedly: " and the exception's message.
    pb::app::set_body("minecraft_versions", [](const pb::cmd::Args&) -> pb::Result<Json> {
        throw std::runtime_error("boom");
    });
    pb::app::set_body("running_instances", [](const pb::cmd::Args&) -> pb::Result<Json> {
        throw std::runtime_error("bang");
    });
    EXPECT_EQ(answer_of("minecraft_versions", Json::object()),
              std::make_pair(false, std::string("minecraft_versions failed unexpectedly: boom")));
    EXPECT_EQ(answer_of("running_instances", Json::object()),
              std::make_pair(false, std::string("running_instances failed unexpectedly: bang")));
}

TEST(Dispatcher, ErrorChainsAreAnsweredOnOneLine) {
    pb::app::set_body("kill_instance", [](const pb::cmd::Args&) -> pb::Result<Json> {
        // Each context becomes a prefix, outermost first, joined with ": ".
        return pb::Error("No such process (os error 3)").context("stopping abc").context("kill abc");
    });
    EXPECT_EQ(answer_of("kill_instance", Json::object()),
              std::make_pair(false, std::string("kill abc: stopping abc: No such process (os error 3)")));
}

TEST(Dispatcher, EachCommandHasItsKind) {
    // Together the two sets name all 62 commands: 34 sync and 28 async.
    const std::set<std::string> sync = {
        "add_offline_account", "apply_fps_boost", "background_path", "client_versions", "create_instance",
        "delete_screenshot", "detect_java", "duplicate_instance", "game_stats", "get_instance", "get_settings",
        "get_wardrobe", "import_scan", "import_scan_folder", "kill_instance", "list_accounts", "list_instances",
        "list_screenshots", "list_worlds", "modpack_export", "open_folder", "quick_start_client", "remove_account",
        "remove_content", "reveal_screenshot", "running_instances", "save_settings", "save_wardrobe",
        "set_active_account", "set_background", "set_content_enabled", "system_info", "test_java", "update_instance"};
    const std::set<std::string> async = {
        "check_updates", "delete_instance", "get_skin", "import_instance", "install_instance",
        "install_performance_mods", "launch_instance", "loader_versions", "pebblehorn_announcements",
        "microsoft_begin", "microsoft_finish", "microsoft_login", "minecraft_news", "minecraft_versions",
        "modpack_import", "modpack_install", "modrinth_categories", "modrinth_install", "modrinth_install_project",
        "modrinth_project", "modrinth_search", "modrinth_versions", "repair_instance", "reset_skin", "send_support",
        "update_check", "update_install", "upload_skin"};
    ASSERT_EQ(sync.size(), 34u);
    ASSERT_EQ(async.size(), 28u);
    for (const auto& name : sync) {
        const auto* spec = pb::app::find_command(name);
        ASSERT_TRUE(spec) << name;
        EXPECT_EQ(spec->kind, pb::cmd::Kind::Sync) << name;
    }
    for (const auto& name : async) {
        const auto* spec = pb::app::find_command(name);
        ASSERT_TRUE(spec) << name;
        EXPECT_EQ(spec->kind, pb::cmd::Kind::Async) << name;
    }
}
