// The modpack commands through the windowless host, good and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pack_builder.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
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

// An instance deleted while its pack downloads gets no more files: its folder
// does not come back, and its id is free again.
TEST(ModpackRunner, DeleteDuringADownloadLeavesNothingBehind) {
    pbtest::HttpsServer server;
    pbtest::TempDir home, work;
    auto victim = home.path() / "instances" / "victim-pack";
    const std::string url_path = "/data/pack/slow/slow.jar";
    Value slow = packtest::file_record("mods/slow.jar", "jar slow", "https://cdn.modrinth.com" + url_path);
    // The file is answered only once the instance is gone: the delete lands mid-download.
    server.route("GET", url_path, [victim](const pbtest::HttpRequest&) {
        for (int i = 0; i < 1000 && std::filesystem::exists(victim); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pbtest::Reply::text("jar slow");
    });
    auto pack = work / "v.mrpack";
    packtest::write_zip(pack, {{"modrinth.index.json", packtest::index_doc("Victim Pack", Value::array({slow})).dump()},
                               {"overrides/config/a.txt", "a"}});

    pbtest::RunnerSession session({home.path(), server.runner_args(), {}});
    session.send(1, "modpack_import", {{"path", pack.string()}});
    for (int i = 0; i < 3000 && server.count(url_path) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.count(url_path), 1u); // the download is under way
    session.send(2, "delete_instance", {{"id", "victim-pack"}});
    auto run = session.finish();
    ASSERT_NE(run.reply(1), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(2))["ok"], nullptr);
    EXPECT_EQ((*run.reply(1))["err"].get<std::string>().rfind("instance victim-pack not found", 0), 0u) << *run.reply(1);
    EXPECT_FALSE(std::filesystem::exists(victim));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(home.path() / "instances"))
        if (e.path().filename() != ".trash") left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}); // no staging folder either
}

} // namespace
