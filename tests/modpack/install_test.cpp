// modpack_install and modpack_import as the front end calls them.
#include <gtest/gtest.h>

#include <thread>

#include "import_fixture.hpp"

namespace packtest {
namespace {

using pb::Value;

class InstallTest : public ImportTest {
protected:
    // A modpack project with one version whose pack file is on the CDN.
    Value publish(const std::string& project, const std::string& version, const fs::path& pack_file,
                  Value files = Value()) {
        // Registers the project as a modpack titled "Great <project>" and serves the pack bytes at
        // /data/<project>/versions/<version>/pack.mrpack. The default files list is one entry
        // pointing at that path on cdn.modrinth.com. Passing files replaces that list while the
        // bytes are still served, so tests can publish broken file lists.
        cat.project(project, "Great " + project, "modpack");
        std::string bytes = pbtest::read_file(pack_file);
        std::string path = "/data/" + project + "/versions/" + version + "/pack.mrpack";
        server.serve(path, bytes);
        pbtest::FakeVersion v;
        v.id = version;
        v.project = project;
        v.number = "v-" + version;
        v.files = files.is_null() ? Value::array({pbtest::FakeCatalogue::file_obj("https://cdn.modrinth.com" + path,
                                                                                   "pack.mrpack", bytes)})
                                  : files;
        return cat.version(v);
    }

    // Turns a task's recorded progress events into stage names and drops consecutive repeats. A
    // finished event becomes "finished", or "failed: <error>" when it carries an error.
    std::vector<std::string> stages(const std::string& task) {
        std::vector<std::string> out;
        for (const auto& e : mrtest::recorder().progress(task)) {
            std::string s = e["stage"];
            if (e["finished"] == true) s = e["error"].is_null() ? "finished" : "failed: " + std::string(e["error"]);
            if (out.empty() || out.back() != s) out.push_back(s);
        }
        return out;
    }

    // One CDN-hosted mod plus one override file, which should land at config/x.cfg in the game
    // directory.
    fs::path simple_pack(const std::string& name) {
        return pack(index_doc(name, Value::array({cdn_file(server, "mods/a.jar", "jar a")})),
                    {{"overrides/config/x.cfg", "x"}});
    }
};

// The instance name and icon come from the catalogue project, "Great packA", not from the index
// name "Index Name". The downloaded pack stays cached as packs/<versionId>.mrpack. The stage list
// includes "Downloading <name>", which a file import does not have.
TEST_F(InstallTest, NewInstanceFromTheCatalogue) {
    publish("packA", "VerA1", simple_pack("Index Name"));
    auto r = mrtest::invoke("modpack_install", {{"versionId", "VerA1"}, {"existing", nullptr}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["name"], "Great packA");
    EXPECT_EQ(r.value["icon"], "https://cdn.modrinth.com/data/packA/icon.png");
    EXPECT_EQ(r.value["pack"]["projectId"], "packA");
    EXPECT_EQ(r.value["pack"]["versionId"], "VerA1");
    EXPECT_EQ(r.value["pack"]["name"], "Great packA");
    EXPECT_EQ(r.value["pack"]["versionNumber"], "v-VerA1");
    auto inst = pb::instances::load(std::string(r.value["id"]));
    ASSERT_TRUE(inst.ok());
    EXPECT_EQ(inst->name, "Great packA");
    EXPECT_EQ(pbtest::read_file(game(*inst) / "config/x.cfg"), "x");
    EXPECT_TRUE(fs::exists(pb::cache_dir() / "packs" / "VerA1.mrpack"));
    EXPECT_EQ(stages("pack-VerA1"),
              (std::vector<std::string>{"Starting", "Downloading Great packA", "Reading modpack",
                                        "Downloading modpack files", "Applying configuration overrides", "finished"}));
}

// Installing into an existing instance keeps the user's rename and cleared icon and switches the
// pack version. Files from the old version, such as mods/a.jar, are removed.
TEST_F(InstallTest, SwitchingAnInstanceToAnotherVersion) {
    publish("packB", "VerB1", simple_pack("B"));
    auto first = mrtest::invoke("modpack_install", {{"versionId", "VerB1"}, {"existing", nullptr}});
    ASSERT_TRUE(first.ok) << first.error;
    std::string id = first.value["id"];
    ASSERT_TRUE(pb::instances::modify(id, [](pb::Instance& i) {
                    i.name = "Renamed";
                    i.icon = std::nullopt;
                    return pb::ok();
                }).ok());
    publish("packB", "VerB2", pack(index_doc("B", Value::array({cdn_file(server, "mods/b.jar", "jar b")}))));
    auto second = mrtest::invoke("modpack_install", {{"versionId", "VerB2"}, {"existing", id}});
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value["name"], "Renamed");
    EXPECT_TRUE(second.value["icon"].is_null());
    EXPECT_EQ(second.value["pack"]["versionId"], "VerB2");
    auto g = *pb::instances::game_dir(id);
    EXPECT_FALSE(fs::exists(g / "mods/a.jar"));
    EXPECT_TRUE(fs::exists(g / "mods/b.jar"));
}

TEST_F(InstallTest, CatalogueRefusals) {
    auto p = simple_pack("R");
    std::string bytes = pbtest::read_file(p);
    cat.project("amod", "A Mod", "mod");
    pbtest::FakeVersion mod;
    mod.id = "ModVer";
    mod.project = "amod";
    cat.version(mod);
    publish("packE", "NoFiles", p, Value::array());
    publish("packU", "NoUrl", p, Value::array({{{"primary", true}, {"hashes", Value::object()}}}));
    publish("packH", "HttpUrl", p, Value::array({pbtest::FakeCatalogue::file_obj("http://cdn.modrinth.com/p.mrpack", "p", bytes)}));
    publish("packO", "OtherHost", p, Value::array({pbtest::FakeCatalogue::file_obj("https://github.com/p.mrpack", "p", bytes)}));
    publish("packS", "ShortUrl", p, Value::array({pbtest::FakeCatalogue::file_obj("https://cdn.modrinth", "p", bytes)}));
    server.serve("/v2/version/BadVersion", R"({"project_id": 5})", "application/json");
    publish("packM", "Missing", p);
    std::string tampered = bytes;
    // Flipping one bit keeps the file size the same, so only the SHA-512 check can catch the
    // change.
    tampered[tampered.size() / 2] ^= 0x01; // same size, other bytes: only the SHA-512 tells
    publish("packX", "BadHash", p,
            Value::array({pbtest::FakeCatalogue::file_obj("https://cdn.modrinth.com/data/packX/versions/BadHash/pack.mrpack",
                                                          "pack.mrpack", tampered)}));
    struct Case {
        Value existing;
        std::string version;
        std::string error;
    };
    const Case cases[] = {
        {nullptr, "ModVer", "That project is not a modpack"},
        {nullptr, "NoFiles", "modpack has no files"},
        {nullptr, "NoUrl", "no url"},
        {nullptr, "HttpUrl", "unexpected modpack host"},
        {nullptr, "OtherHost", "unexpected modpack host"},
        {nullptr, "ShortUrl", "unexpected modpack host"},
        {nullptr, "BadVersion", "bad version"},
        {nullptr, "BadHash", "downloading https://cdn.modrinth.com/data/packX/versions/BadHash/pack.mrpack: SHA-512 mismatch"},
        {nullptr, "../x", "invalid Modrinth id"},
        {nullptr, "a/b", "invalid Modrinth id"},
        {"nobody", "Missing", "instance nobody not found"},
    };
    // Compared after the loop: none of the failures may leave an instance behind.
    size_t before = instance_count();
    for (const auto& c : cases) {
        // The log is cleared for each case, so the request checks below see only that case's
        // traffic.
        server.clear_log();
        auto r = mrtest::invoke("modpack_install", {{"versionId", c.version}, {"existing", c.existing}});
        ASSERT_FALSE(r.ok) << c.version;
        EXPECT_TRUE(r.error.starts_with(c.error)) << r.error;
        // The last progress stage carries exactly the error the command returned.
        EXPECT_EQ(stages("pack-" + c.version).back(), "failed: " + r.error);
        // A version of a non-modpack project is refused before any of its files is fetched.
        if (c.version == "ModVer") {
            EXPECT_EQ(server.count("/data/amod/versions/ModVer/ModVer.jar"), 0u);
        }
        // Malformed ids such as "../x" and "a/b" are refused before any request is made.
        if (c.error == "invalid Modrinth id") {
            EXPECT_TRUE(server.requests().empty());
        }
    }
    EXPECT_EQ(instance_count(), before);
    // The version whose install failed late still left its pack in the cache;
    // a pack that failed its hash is not kept at all.
    EXPECT_TRUE(fs::exists(pb::cache_dir() / "packs" / "Missing.mrpack"));
    for (const auto& f : list_tree(pb::cache_dir() / "packs")) EXPECT_EQ(f.find("BadHash"), std::string::npos) << f;
}

TEST_F(InstallTest, ConcurrentInstallsOfOneVersionDoNotShareAFile) {
    publish("packC", "VerC1", simple_pack("C"));
    server.fault("/data/packC/versions/VerC1/pack.mrpack", pbtest::Fault::delay_by(std::chrono::milliseconds(200)));
    std::vector<std::thread> threads;
    std::vector<mrtest::Reply> replies(4);
    for (size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back([&, i] {
            replies[i] = mrtest::invoke("modpack_install", {{"versionId", "VerC1"}, {"existing", nullptr}});
        });
    for (auto& t : threads) t.join();
    std::set<std::string> ids;
    for (const auto& r : replies) {
        ASSERT_TRUE(r.ok) << r.error;
        ids.insert(std::string(r.value["id"]));
    }
    EXPECT_EQ(ids.size(), replies.size());
    auto packs = list_tree(pb::cache_dir() / "packs");
    EXPECT_EQ(std::count(packs.begin(), packs.end(), "VerC1.mrpack"), 1);
    for (const auto& f : packs) EXPECT_EQ(f.find(".download"), std::string::npos) << f;
}

// When importing from a file, the name comes from the index. The stages skip the catalogue
// download step, and importing the same file twice creates two distinct instances.
TEST_F(InstallTest, ImportFromAFileCommand) {
    auto good = simple_pack("From File");
    auto r = mrtest::invoke("modpack_import", {{"path", good.string()}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["name"], "From File");
    EXPECT_EQ(r.value["pack"]["name"], "From File");
    EXPECT_EQ(stages("pack-import"), (std::vector<std::string>{"Starting", "Reading modpack", "Downloading modpack files",
                                                               "Applying configuration overrides", "finished"}));
    // The same file twice gives two instances.
    auto again = mrtest::invoke("modpack_import", {{"path", good.string()}});
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_NE(again.value["id"], r.value["id"]);
    EXPECT_EQ(again.value["name"], "From File");

    auto text = scratch / "notes.mrpack";
    pbtest::write_file(text, "hello");
    auto noindex = scratch / "noindex.mrpack";
    write_zip(noindex, {{"overrides/a", "a"}});
    auto missing = scratch / "gone.mrpack";
    struct Case {
        Value args;
        std::string error;
    };
    // The cases are a missing path, a file that is not a zip, a zip without an index, an empty
    // index name, and a path containing a NUL byte. The explicit lengths (3 and 43) keep that NUL
    // inside the strings.
    const Case cases[] = {
        {{{"path", missing.string()}}, "reading " + missing.string() + ": " + pbtest::missing_file()},
        {{{"path", text.string()}}, "not a valid .mrpack (zip) file: Not a zip archive"},
        {{{"path", noindex.string()}}, "modrinth.index.json missing: No such file"},
        {{{"path", pack(index_doc("", Value::array())).string()}}, "Instance name must be 1-64 characters"},
        {{{"path", std::string("a\0b", 3)}}, std::string("reading a\0b: Invalid argument (os error 22)", 43)},
    };
    size_t before = instance_count();
    for (const auto& c : cases) {
        // Clearing the recorder makes stages show only this invocation's events.
        mrtest::recorder().clear();
        auto e = mrtest::invoke("modpack_import", c.args);
        ASSERT_FALSE(e.ok);
        EXPECT_EQ(e.error, c.error);
        EXPECT_EQ(stages("pack-import").back(), "failed: " + c.error);
    }
    EXPECT_EQ(instance_count(), before);
    mrtest::recorder().clear();
    // A non-string path fails while the arguments are being read, before a task is opened, so no
    // progress events are recorded.
    auto bad = mrtest::invoke("modpack_import", {{"path", 5}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(stages("pack-import").empty()) << "argument errors open no task";
}

} // namespace
} // namespace packtest
