#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/runner_session.hpp"
#include "support/testing.hpp"

using pb::Json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPipelineMissing = "The install pipeline is not available yet";

// An instance record whose Java is a small script that prints the log-line cases.
void lay_out_script_instance(const fs::path& home, const std::string& id) {
    auto dir = home / "instances" / id;
    auto script = home / "game.sh";
    pbtest::write_file(script,
                       "#!/bin/sh\n"
                       "[ \"$1\" = -version ] && exit 1\n"
                       "printf 'crlf\\r\\ncr cr\\r\\r\\n\\nbad \\377 byte\\n' \n"
                       "printf 'to stderr\\n' >&2\n"
                       "printf 'no final line feed'\n"
                       "exit 5\n");
    ::chmod(script.c_str(), 0755);
    Json inst = {{"id", id},           {"name", "Script"},      {"gameVersion", "1.21.1"}, {"loader", "vanilla"},
                 {"loaderVersion", nullptr}, {"versionId", nullptr}, {"memoryMb", 1024},     {"javaPath", script.string()},
                 {"jvmArgs", ""},      {"width", nullptr},      {"height", nullptr},      {"icon", nullptr},
                 {"created", 1},       {"lastPlayed", nullptr}, {"playTimeSecs", 0},      {"content", Json::array()},
                 {"pack", nullptr},    {"pebblehornMod", false}, {"clientEdition", false}, {"perfDone", false},
                 {"uiPack", nullptr},  {"brindlePack", false},  {"pvpPackDone", false}};
    pbtest::write_file(dir / "instance.json", pb::json::compact(inst));
    fs::create_directories(dir / ".minecraft");
}

} // namespace

TEST(LaunchRunner, RunningGamesCommandsWithNothingRunning) {
    pbtest::TempDir home;
    pbtest::RunnerSession s({home.path(), {}, {}});
    EXPECT_EQ(s.call(1, "running_instances")["ok"], Json::array());
    EXPECT_EQ(s.call(2, "game_stats")["ok"], Json::array());
    EXPECT_EQ(s.call(3, "kill_instance", {{"id", "nothing"}})["err"], "not running");
    EXPECT_EQ(s.call(4, "kill_instance", Json::object())["err"],
              "invalid args `id` for command `kill_instance`: command kill_instance missing required key id");
    EXPECT_EQ(s.call(5, "launch_instance", {{"id", "missing"}, {"accountId", "x"}})["err"].get<std::string>().rfind(
                  "instance missing not found", 0),
              0u);
    auto r = s.finish();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_TRUE(r.events("pb:progress").empty()); // failures before the progress task send none
}

TEST(LaunchRunner, LogLinesAndOneExitThroughTheRunner) {
    pbtest::TempDir home;
    lay_out_script_instance(home.path(), "script");
    pbtest::RunnerSession s({home.path(), {}, {}});
    auto acc = s.call(1, "add_offline_account", {{"username", "Steve"}});
    ASSERT_TRUE(acc.contains("ok")) << acc.dump();
    std::string account = acc["ok"]["accounts"][0]["id"];
    auto launched = s.call(2, "launch_instance", {{"id", "script"}, {"accountId", account}, {"server", nullptr}});
    if (launched.value("err", "") == kPipelineMissing) GTEST_SKIP() << "the install pipeline has not landed";
    ASSERT_EQ(launched, Json({{"id", 2}, {"ok", nullptr}}));
    auto exit = s.wait_for([](const Json& l) { return l.value("event", "") == "pb:game-exit"; });
    ASSERT_TRUE(exit);
    auto r = s.finish();
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : r.events("pb:game-log")) out.emplace_back(e["stream"], e["line"]);
    std::vector<std::pair<std::string, std::string>> want = {
        {"out", "crlf"}, {"out", "cr cr\r"}, {"out", ""}, {"out", "bad \xEF\xBF\xBD byte"}, {"out", "no final line feed"}};
    std::vector<std::pair<std::string, std::string>> got_out;
    for (auto& l : out)
        if (l.first == "out") got_out.push_back(l);
    EXPECT_EQ(got_out, want);
    EXPECT_EQ(std::count(out.begin(), out.end(), std::make_pair(std::string("err"), std::string("to stderr"))), 1);
    auto exits = r.events("pb:game-exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["instance"], "script");
    EXPECT_EQ(exits[0]["code"], 5);
    auto saved = pb::json::parse_strict(pbtest::read_file(home / "instances" / "script" / "instance.json"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE((*saved)["lastPlayed"].is_number());
}
