// The modpack commands through the windowless host, good and bad input.
#include <gtest/gtest.h>

#include "pack_builder.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace {

using pb::Json;
using pb::Value;

TEST(ModpackRunner, ImportExportAndInstallThroughTheHost) {
    pbtest::HttpsServer server;
    pbtest::TempDir home, work;
    auto jar = packtest::cdn_file(server, "mods/a.jar", "jar a");
    auto pack = work / "p.mrpack";
    packtest::write_zip(pack, {{"modrinth.index.json", packtest::index_doc("Runner Pack", Value::array({jar})).dump()},
                               {"overrides/options.txt", "fov:80\n"}});
    auto exported = work / "out.mrpack";
    auto inv = [](int id, const char* cmd, Json args) { return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}; };
    auto run = pbtest::run_cmd(
        {home.path(), server.runner_args(), {}},
        {inv(1, "modpack_import", {{"path", pack.string()}}),
         inv(2, "modpack_import", {{"path", (work / "none.mrpack").string()}}),
         inv(3, "modpack_import", Json::object()),
         inv(4, "modpack_install", {{"versionId", "../../x"}, {"existing", nullptr}}),
         inv(5, "modpack_install", {{"existing", nullptr}})});
    // The import is asynchronous: export in a second session, once it is done.
    auto second = pbtest::run_cmd(
        {home.path(), server.runner_args(), {}},
        {inv(6, "modpack_export", {{"instance", "runner-pack"}, {"path", exported.string()}, {"versionName", "1"},
                                   {"include", {"options.txt"}}}),
         inv(7, "modpack_export", {{"instance", "runner-pack"}, {"path", exported.string()}, {"versionName", "1"},
                                   {"include", {"../../etc"}}}),
         inv(8, "modpack_export", {{"instance", "runner-pack"}, {"path", 7}, {"versionName", "1"}, {"include", Json::array()}})});
    ASSERT_NE(run.reply(1), nullptr) << run.stderr_text;
    const Json& imported = (*run.reply(1))["ok"];
    EXPECT_EQ(imported["id"], "runner-pack");
    EXPECT_EQ(imported["content"][0]["filename"], "a.jar");
    EXPECT_EQ((*run.reply(2))["err"], "reading " + (work / "none.mrpack").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ((*run.reply(3))["err"], "invalid args `path` for command `modpack_import`: command modpack_import missing required key path")
        << pb::json::compact(*run.reply(3));
    EXPECT_EQ((*run.reply(4))["err"], "invalid Modrinth id");
    EXPECT_EQ((*run.reply(5))["err"], "invalid args `versionId` for command `modpack_install`: command modpack_install missing required key versionId");
    ASSERT_NE(second.reply(6), nullptr) << second.stderr_text;
    EXPECT_TRUE((*second.reply(6))["ok"].is_null()) << pb::json::compact(*second.reply(6));
    EXPECT_EQ((*second.reply(7))["err"], "unsafe path rejected: ../../etc");
    EXPECT_EQ((*second.reply(8))["err"],
              "invalid args `path` for command `modpack_export`: invalid type: integer `7`, expected a string");
    // The progress task of the failed install ends with the reply's text.
    bool failed_event = false;
    for (const auto& e : run.events("pb:progress"))
        if (e["id"] == "pack-../../x" && e["finished"] == true) failed_event = e["error"] == "invalid Modrinth id";
    EXPECT_TRUE(failed_event);
    EXPECT_TRUE(std::filesystem::exists(exported));
}

} // namespace
