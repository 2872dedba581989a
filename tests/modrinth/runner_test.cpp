// The Modrinth commands through the windowless host, as the front end calls them.
#include <gtest/gtest.h>

#include "support/https_server.hpp"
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
