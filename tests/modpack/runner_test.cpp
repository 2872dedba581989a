// The modpack commands through the windowless host, good and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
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
    EXPECT_EQ((*run.reply(2))["err"], "reading " + (work / "none.mrpack").string() + ": " + pbtest::missing_file());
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

// The version "VerS1" of the catalogue modpack "starter", whose pack file is `pack`.
void publish_pack(pbtest::FakeCatalogue& cat, const std::filesystem::path& pack) {
    cat.project("starter", "Great Starter", "modpack");
    cat.version({.id = "VerS1", .project = "starter", .filename = "pack.mrpack", .content = pbtest::read_file(pack)});
}

// A file named `name` anywhere below the data root's instances folder.
bool staged_somewhere(const std::filesystem::path& home, const std::string& name) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home / "instances", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name && it->is_regular_file()) return true;
    return false;
}

// An existing instance deleted while a pack rebuilds it gets no more files:
// its folder does not come back, and nothing of the install stays.
TEST(ModpackRunner, DeleteDuringARebuildLeavesNothingBehind) {
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat(server);
    pbtest::TempDir home, work;
    auto victim = home.path() / "instances" / "victim";
    const std::string url_path = "/data/pack/slow/slow.jar";
    Value slow = packtest::file_record("mods/slow.jar", "jar slow", "https://cdn.modrinth.com" + url_path);
    // The file is answered only once the instance is gone: the delete lands mid-download.
    server.route("GET", url_path, [victim](const pbtest::HttpRequest&) {
        pbtest::wait_until([&] { return !std::filesystem::exists(victim); });
        return pbtest::Reply::text("jar slow");
    });
    auto pack = work / "v.mrpack";
    packtest::write_zip(pack, {{"modrinth.index.json", packtest::index_doc("Victim Pack", Value::array({slow})).dump()},
                               {"overrides/config/a.txt", "a"}});
    publish_pack(cat, pack);

    pbtest::RunnerSession session({home.path(), server.runner_args(), {}});
    auto made = session.call(1, "create_instance", {{"name", "Victim"}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}});
    ASSERT_EQ(made["ok"]["id"], "victim") << made;
    session.send(2, "modpack_install", {{"versionId", "VerS1"}, {"existing", "victim"}});
    ASSERT_TRUE(pbtest::wait_until([&] { return server.count(url_path) == 1; })); // the download is under way
    session.send(3, "delete_instance", {{"id", "victim"}});
    auto run = session.finish();
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(3))["ok"], nullptr);
    EXPECT_EQ((*run.reply(2))["err"].get<std::string>().rfind("instance victim not found", 0), 0u) << *run.reply(2);
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{}); // no staging folder either
}

// A runner killed while a pack is imported or installed leaves nothing that a
// fresh runner lists half-made: either no instance (and no folder keeping its
// id) or the whole one. One of the pack's files is held by the server while
// the runner is killed at different moments; the last round kills it only
// after the reply.
TEST(ModpackRunner, AKilledImportOrInstallLeavesNoHalfMadeInstance) {
    pbtest::Gate gate;
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat(server);
    pbtest::TempDir work;
    auto a = packtest::cdn_file(server, "mods/a.jar", "jar a");
    auto c = packtest::cdn_file(server, "resourcepacks/c.zip", "zip c");
    const std::string held_path = "/data/pack/held/b.jar";
    Value b = packtest::file_record("mods/b.jar", "jar b", "https://cdn.modrinth.com" + held_path);
    server.route("GET", held_path, [&gate](const pbtest::HttpRequest&) {
        gate.wait();
        return pbtest::Reply::text("jar b");
    });
    auto pack = work / "s.mrpack";
    packtest::write_zip(pack, {{"modrinth.index.json", packtest::index_doc("Starter Pack", Value::array({a, b, c})).dump()},
                               {"overrides/config/x.cfg", "x"}});
    publish_pack(cat, pack);
    const Json import_args = {{"path", pack.string()}};
    const Json install_args = {{"versionId", "VerS1"}, {"existing", nullptr}};

    struct Round {
        const char* moment;
        const char* cmd;
        Json args;
        std::function<bool(const std::filesystem::path& home)> ready; // kill once this holds
    };
    auto held = [&](const std::filesystem::path&) { return server.count(held_path) > 0; };
    auto others_staged = [&](const std::filesystem::path& home) {
        return held(home) && staged_somewhere(home, "a.jar") && staged_somewhere(home, "c.zip");
    };
    const std::vector<Round> rounds = {
        {"import, the held file requested", "modpack_import", import_args, held},
        {"import, the other files staged", "modpack_import", import_args, others_staged},
        {"install, the held file requested", "modpack_install", install_args, held},
        {"install, the other files staged", "modpack_install", install_args, others_staged},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.moment);
        pbtest::TempDir home;
        gate.close();
        server.clear_log();
        {
            pbtest::RunnerSession session({home.path(), server.runner_args(), {}});
            session.send(1, r.cmd, r.args);
            ASSERT_TRUE(pbtest::wait_until([&] { return r.ready(home.path()); }));
            // Not listed while its files are still coming.
            EXPECT_EQ(session.call(2, "list_instances")["ok"], Json::array());
            session.kill();
        }
        gate.open();
        EXPECT_EQ(pbtest::call_cmd({home.path(), server.runner_args(), {}}, "list_instances")["ok"], Json::array());
        EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{});
        // The id is free again.
        auto again = pbtest::run_cmd({home.path(), server.runner_args(), {}},
                                     {Json{{"id", 1}, {"cmd", r.cmd}, {"args", r.args}}});
        ASSERT_NE(again.reply(1), nullptr) << again.stderr_text;
        EXPECT_EQ((*again.reply(1))["ok"]["id"], "starter-pack") << *again.reply(1);
    }

    // Killed right after the reply: the whole instance is there for the next runner.
    pbtest::TempDir home;
    {
        pbtest::RunnerSession session({home.path(), server.runner_args(), {}});
        ASSERT_TRUE(session.call(1, "modpack_install", install_args).contains("ok"));
        session.kill();
    }
    auto list = pbtest::call_cmd({home.path(), server.runner_args(), {}}, "list_instances")["ok"];
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0]["name"], "Great Starter");
    EXPECT_EQ(list[0]["icon"], "https://cdn.modrinth.com/data/starter/icon.png");
    EXPECT_EQ(list[0]["pack"]["versionId"], "VerS1");
    EXPECT_EQ(list[0]["content"].size(), 3u) << list;
    EXPECT_EQ(pbtest::read_file(home / "instances/starter-pack/.minecraft/config/x.cfg"), "x");
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"starter-pack"});
}

// An import whose download fails removes its staging folder, the launcher's
// mark last: cut off while the folder is removed, what it left is gone after
// the next start, and the pack's id is still free.
TEST(ModpackRunner, AFailedImportCutOffWhileItsFolderGoesLeavesNothing) {
    pbtest::HttpsServer server;
    pbtest::TempDir work;
    Value files = Value::array();
    for (int i = 0; i < 12; ++i)
        files.push_back(packtest::cdn_file(server, "mods/m" + std::to_string(i) + ".jar", "jar " + std::to_string(i)));
    const std::string missing_path = "/data/pack/gone/b.jar";
    files.push_back(packtest::file_record("mods/b.jar", "jar b", "https://cdn.modrinth.com" + missing_path));
    server.route("GET", missing_path, [](const pbtest::HttpRequest&) { return pbtest::Reply::text("gone", 404); });
    auto pack = work / "f.mrpack";
    packtest::write_zip(pack, {{"modrinth.index.json", packtest::index_doc("Failing Pack", files).dump()},
                               {"overrides/config/x.cfg", "x"}});
    const Json import = {{"id", 1}, {"cmd", "modpack_import"}, {"args", {{"path", pack.string()}}}};
    for (const char* kill_at : {"staging-emptied", "staging-unmarked"}) {
        SCOPED_TRACE(kill_at);
        pbtest::TempDir home;
        pbtest::RunnerOptions plain{home.path(), server.runner_args(), {}};
        auto cut_opts = plain;
        cut_opts.extra_args.insert(cut_opts.extra_args.end(), {"--kill-at", kill_at});
        auto cut = pbtest::run_cmd(cut_opts, {import});
        ASSERT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;
        auto left = pbtest::instance_folders(home.path());
        ASSERT_EQ(left.size(), 1u) << "nothing was left to sweep";
        // Emptied but for the mark, it is still known as the launcher's.
        if (std::string(kill_at) == "staging-emptied") {
            EXPECT_EQ(pbtest::names_in(home / "instances" / *left.begin()), std::vector<std::string>{".pebblehorn-owner"});
        }

        EXPECT_EQ(pbtest::call_cmd(plain, "list_instances")["ok"], Json::array());
        EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{});
    }
}

// The mods folder of an instance, sorted.
std::vector<std::string> mods_of(const std::filesystem::path& home, const std::string& id) {
    return pbtest::names_in(home / "instances" / id / ".minecraft/mods");
}

// The file names of an instance's pack entries, sorted.
std::vector<std::string> pack_entries(const Json& inst) {
    std::vector<std::string> out;
    for (const auto& e : inst["content"])
        if (e["fromPack"] == true) out.push_back(e["filename"]);
    std::sort(out.begin(), out.end());
    return out;
}

// A pack update cut off while it changes the instance is finished by the next
// start once committed: the instance is at the new version, with the new
// version's files and entries only, and the player's own mod kept. Cut off
// before it changed anything, or while it moved the old files out of the way
// or put them back after a failure, the instance is at the old version, with
// every old file back. Either way the update after it starts from one
// version, so versions never pile up.
TEST(ModpackRunner, AnUpdateCutOffLeavesTheOldVersionOrTheNew) {
    pbtest::Gate gate;
    pbtest::HttpsServer server;
    pbtest::FakeCatalogue cat(server);
    pbtest::TempDir work;
    const std::string held_path = "/data/pack/held/extra.jar";
    server.route("GET", held_path, [&gate](const pbtest::HttpRequest&) {
        gate.wait();
        return pbtest::Reply::text("jar extra");
    });
    auto version = [&](const char* id, Value files, const char* config) {
        auto pack = work / (std::string(id) + ".mrpack");
        packtest::write_zip(pack, {{"modrinth.index.json", packtest::index_doc("Starter Pack", std::move(files)).dump()},
                                   {"overrides/config/a.toml", config}});
        cat.version({.id = id, .project = "starter", .filename = "pack.mrpack", .content = pbtest::read_file(pack)});
    };
    cat.project("starter", "Great Starter", "modpack");
    version("VerS1",
            Value::array({packtest::cdn_file(server, "mods/fabric-api-0.115.0.jar", "api 115"),
                          packtest::cdn_file(server, "mods/lib.jar", "lib 1")}),
            "v1");
    version("VerS2",
            Value::array({packtest::cdn_file(server, "mods/fabric-api-0.116.7.jar", "api 116"),
                          packtest::cdn_file(server, "mods/lib.jar", "lib 2"),
                          packtest::file_record("mods/extra.jar", "jar extra", "https://cdn.modrinth.com" + held_path)}),
            "v2");
    version("VerS3", Value::array({packtest::cdn_file(server, "mods/fabric-api-0.118.0.jar", "api 118")}), "v3");
    const std::vector<std::string> old_mods = {"fabric-api-0.115.0.jar", "lib.jar", "mine.jar"};
    const std::vector<std::string> new_mods = {"extra.jar", "fabric-api-0.116.7.jar", "lib.jar", "mine.jar"};

    struct Round {
        const char* kill_at; // empty: killed while a file of the update is held
        const char* version;
        std::vector<std::string> mods;
        const char* config;
        const char* kept = ""; // a file the system moves nowhere, so that the update is undone
    };
    const std::vector<Round> rounds = {
        {"", "VerS1", old_mods, "v1"},
        {"pack-update-written", "VerS1", old_mods, "v1"},
        {"pack-update-set-aside-one", "VerS1", old_mods, "v1"},
        {"pack-update-put-back-one", "VerS1", old_mods, "v1", "lib.jar"},
        {"pack-update-committed", "VerS2", new_mods, "v2"},
        {"pack-update-placed-one", "VerS2", new_mods, "v2"},
        {"pack-update-placed", "VerS2", new_mods, "v2"},
        {"pack-update-saved", "VerS2", new_mods, "v2"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(*r.kill_at ? r.kill_at : "while downloading");
        pbtest::TempDir home;
        pbtest::RunnerOptions plain{home.path(), server.runner_args(), {}};
        gate.open();
        auto made = pbtest::call_cmd(plain, "modpack_install", {{"versionId", "VerS1"}, {"existing", nullptr}});
        ASSERT_EQ(made["ok"]["id"], "starter-pack") << made;
        pbtest::write_file(home / "instances/starter-pack/.minecraft/mods/mine.jar", "the player's");
        const Json update = {{"versionId", "VerS2"}, {"existing", "starter-pack"}};
        if (*r.kill_at) {
            auto cut_opts = plain;
            cut_opts.extra_args.insert(cut_opts.extra_args.end(), {"--kill-at", r.kill_at});
            if (*r.kept) cut_opts.extra_args.insert(cut_opts.extra_args.end(), {"--unremovable", r.kept});
            auto cut = pbtest::run_cmd(cut_opts, {Json{{"id", 1}, {"cmd", "modpack_install"}, {"args", update}}});
            ASSERT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;
        } else {
            gate.close();
            server.clear_log();
            pbtest::RunnerSession session(plain);
            session.send(1, "modpack_install", update);
            ASSERT_TRUE(pbtest::wait_until([&] { return server.count(held_path) > 0; }));
            session.kill();
            gate.open();
        }

        auto listed = pbtest::call_cmd(plain, "list_instances")["ok"];
        ASSERT_EQ(listed.size(), 1u) << listed;
        EXPECT_EQ(listed[0]["pack"]["versionId"], r.version);
        std::vector<std::string> pack_mods = r.mods;
        std::erase(pack_mods, "mine.jar");
        EXPECT_EQ(pack_entries(listed[0]), pack_mods) << listed[0]["content"];
        EXPECT_EQ(mods_of(home.path(), "starter-pack"), r.mods);
        EXPECT_EQ(pbtest::read_file(home / "instances/starter-pack/.minecraft/mods/lib.jar"),
                  std::string(r.version) == "VerS1" ? "lib 1" : "lib 2");
        EXPECT_EQ(pbtest::read_file(home / "instances/starter-pack/.minecraft/config/a.toml"), r.config);
        EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{"starter-pack"}); // no staging left
        for (const auto& f : packtest::list_tree(home / "cache/packs"))
            EXPECT_EQ(f.find(".download"), std::string::npos) << f;

        auto next = pbtest::call_cmd(plain, "modpack_install", {{"versionId", "VerS3"}, {"existing", "starter-pack"}});
        ASSERT_TRUE(next.contains("ok")) << next;
        EXPECT_EQ(pack_entries(next["ok"]), std::vector<std::string>{"fabric-api-0.118.0.jar"});
        EXPECT_EQ(mods_of(home.path(), "starter-pack"), (std::vector<std::string>{"fabric-api-0.118.0.jar", "mine.jar"}));
    }

    // Cut off once the update was decided, and the instance then deleted by
    // hand: the next start does not finish the update into a new folder.
    pbtest::TempDir home;
    pbtest::RunnerOptions plain{home.path(), server.runner_args(), {}};
    gate.open();
    auto made = pbtest::call_cmd(plain, "modpack_install", {{"versionId", "VerS1"}, {"existing", nullptr}});
    ASSERT_EQ(made["ok"]["id"], "starter-pack") << made;
    auto cut_opts = plain;
    cut_opts.extra_args.insert(cut_opts.extra_args.end(), {"--kill-at", "pack-update-placed-one"});
    auto cut = pbtest::run_cmd(cut_opts, {Json{{"id", 1}, {"cmd", "modpack_install"},
                                               {"args", {{"versionId", "VerS2"}, {"existing", "starter-pack"}}}}});
    ASSERT_EQ(cut.reply(1), nullptr) << "the runner was not cut off: " << cut.stderr_text;
    std::filesystem::remove_all(home / "instances/starter-pack");
    EXPECT_EQ(pbtest::call_cmd(plain, "list_instances")["ok"], Json::array());
    EXPECT_EQ(pbtest::instance_folders(home.path()), std::set<std::string>{});
}

} // namespace
