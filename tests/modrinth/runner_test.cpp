// The Modrinth commands through the windowless host, as the front end calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_catalogue.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

TEST(ModrinthRunner, CatalogueCommandsAnswerThroughTheHost) {
    pbtest::HttpsServer server;
    server.serve("/v2/tag/category", R"([{"name":"adventure","icon":"<svg/>"}])", "application/json");
    pbtest::TempDir home;
    auto run = pbtest::run_cmd({home.path(), server.runner_args(), {}},
                               {pb::Json{{"id", 1}, {"cmd", "modrinth_categories"}, {"args", pb::Json::object()}},
                                pb::Json{{"id", 2}, {"cmd", "modrinth_project"}, {"args", {{"id", "a b"}}}},
                                pb::Json{{"id", 3}, {"cmd", "modrinth_versions"}, {"args", {{"id", 5}}}}});
    ASSERT_NE(run.reply(1), nullptr) << run.stderr_text;
    EXPECT_EQ(pb::json::compact((*run.reply(1))["ok"]), R"([{"icon":"<svg/>","name":"adventure"}])");
    EXPECT_EQ((*run.reply(2))["err"], "invalid Modrinth id");
    EXPECT_EQ((*run.reply(3))["err"],
              "invalid args `id` for command `modrinth_versions`: invalid type: integer `5`, expected a string");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v2/tag/category");
}

// An instance deleted while its install downloads gets no more files: its
// folder does not come back, and its id is free again.
TEST(ModrinthRunner, DeleteDuringADownloadLeavesNothingBehind) {
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat(server);
    cat.project("slow", "Slow Mod");
    cat.version({.id = "V1", .project = "slow"});
    pbtest::TempDir home;
    auto victim = home.path() / "instances" / "victim";
    // The file is answered only once the instance is gone: the delete lands mid-download.
    server.route("GET", "/data/slow/versions/V1/V1.jar", [victim](const pbtest::HttpRequest&) {
        for (int i = 0; i < 1000 && std::filesystem::exists(victim); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pbtest::Reply::text("jar of V1");
    });
    pb::Json create = {{"name", "Victim"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}};
    ASSERT_EQ(pbtest::call_cmd({home.path()}, "create_instance", create)["ok"]["id"], "victim");

    pbtest::RunnerSession session({home.path(), server.runner_args(), {}});
    session.send(1, "modrinth_install", {{"instance", "victim"}, {"versionId", "V1"}});
    for (int i = 0; i < 3000 && server.count("/data/slow/versions/V1/V1.jar") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.count("/data/slow/versions/V1/V1.jar"), 1u); // the download is under way
    session.send(2, "delete_instance", {{"id", "victim"}});
    auto run = session.finish();
    ASSERT_NE(run.reply(1), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(2))["ok"], nullptr);
    EXPECT_EQ((*run.reply(1))["err"].get<std::string>().rfind("instance victim not found", 0), 0u) << *run.reply(1);
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_EQ(pbtest::call_cmd({home.path()}, "create_instance", create)["ok"]["id"], "victim");
}

// A file server that trickles (here five bytes a second) cannot hold an install
// for minutes: under the slowest speed each attempt ends and the install
// answers with a plain text.
TEST(ModrinthRunner, ATricklingFileEndsTheInstallWithAPlainText) {
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat(server);
    cat.project("slow", "Slow Mod");
    cat.version({.id = "V1", .project = "slow", .content = std::string(100, 'j')});
    // A byte every 200 ms: some bytes arrive within the slowest speed's second,
    // and the file takes 20 s.
    server.fault("/data/slow/versions/V1/V1.jar", pbtest::Fault::trickle(1, std::chrono::milliseconds(200)));
    pbtest::TempDir home;
    pb::Json create = {{"name", "Slow"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}};
    ASSERT_EQ(pbtest::call_cmd({home.path()}, "create_instance", create)["ok"]["id"], "slow");
    auto args = server.runner_args();
    args.insert(args.end(), {"--low-speed", "1024:1"});
    auto reply = pbtest::call_cmd({home.path(), args, {}}, "modrinth_install", {{"instance", "slow"}, {"versionId", "V1"}});
    ASSERT_TRUE(reply.contains("err")) << pb::json::compact(reply);
    EXPECT_NE(reply["err"].get<std::string>().find("the server sent less than 1024 bytes a second for 1 seconds"),
              std::string::npos)
        << reply["err"];
    EXPECT_EQ(server.count("/data/slow/versions/V1/V1.jar"), 3u);
}
