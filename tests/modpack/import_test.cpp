// Importing a pack file: what it creates, what it refuses, and what it never touches.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "import_fixture.hpp"
#include "instances/commands.hpp"
#include "paths/scraps.hpp"
#include "support/mounts.hpp"
#include "support/permissions.hpp"

namespace packtest {
namespace {

using pb::Value;

TEST_F(ImportTest, NewInstanceFromAPack) {
    Value files = Value::array();
    files.push_back(cdn_file(server, "mods/a.jar", "jar a"));
    files.push_back(cdn_file(server, "mods/extra/b.jar", "jar b")); // nested: a plain file
    files.push_back(cdn_file(server, "config/a.toml", "x = 1"));    // not content
    files.push_back(cdn_file(server, "Mods/c.jar", "jar c"));       // prefixes are case-sensitive
    files.push_back(cdn_file(server, "resourcepacks/r.zip", "zip r"));
    auto skipped = cdn_file(server, "mods/server-only.jar", "server");
    skipped["env"] = {{"client", "unsupported"}, {"server", "required"}};
    files.push_back(skipped);
    auto optional = cdn_file(server, "shaderpacks/s.zip", "zip s");
    optional["env"] = {{"client", "optional"}};
    optional["fileSize"] = 0;                  // size not compared
    optional["hashes"].erase("sha512");        // verified by SHA-1 alone
    files.push_back(optional);
    auto second = cdn_file(server, "mods/d.jar", "jar d");
    std::string https_url = second["downloads"][0];
    second["downloads"] = {"http://cdn.modrinth.com/d.jar", https_url};
    files.push_back(second);

    auto p = pack(index_doc("My Pack", files),
                  {{"overrides/", ""},
                   {"overrides/config/", ""},
                   {"overrides/config/a.cfg", "from overrides"},
                   {"overrides/options.txt", "overrides"},
                   {"client-overrides/options.txt", "client"},
                   {"overrides/empty/", ""},
                   {"other/ignored.txt", "x"}});
    auto r = import(p);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const auto& inst = *r;
    auto g = game(inst);
    EXPECT_EQ(inst.name, "My Pack");
    EXPECT_EQ(inst.gameVersion, "1.21.1");
    EXPECT_EQ(inst.loader, "fabric");
    EXPECT_EQ(inst.loaderVersion, "0.16.5");
    ASSERT_TRUE(inst.pack);
    EXPECT_EQ(inst.pack->name, "My Pack");
    EXPECT_EQ(inst.pack->versionNumber, "1.0.0");
    EXPECT_FALSE(inst.pack->projectId);

    EXPECT_EQ(pbtest::read_file(g / "mods/a.jar"), "jar a");
    EXPECT_EQ(pbtest::read_file(g / "mods/extra/b.jar"), "jar b");
    EXPECT_EQ(pbtest::read_file(g / "config/a.toml"), "x = 1");
    EXPECT_EQ(pbtest::read_file(g / "Mods/c.jar"), "jar c");
    EXPECT_FALSE(fs::exists(g / "mods/server-only.jar"));
    EXPECT_EQ(pbtest::read_file(g / "config/a.cfg"), "from overrides");
    EXPECT_EQ(pbtest::read_file(g / "options.txt"), "client");
    EXPECT_FALSE(fs::exists(g / "empty"));
    EXPECT_FALSE(fs::exists(g / "ignored.txt"));
    EXPECT_FALSE(fs::exists(g / "other"));

    const auto* a = entry(inst, "mod", "a.jar");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->fromPack);
    EXPECT_TRUE(a->enabled);
    EXPECT_EQ(a->title, "a.jar");
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->sha1, pbtest::sha1_of("jar a"));
    const auto* d = entry(inst, "mod", "d.jar");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->downloadUrl, https_url);
    const auto* s = entry(inst, "shader", "s.zip");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size, 0u);
    EXPECT_FALSE(s->sha512);
    EXPECT_TRUE(entry(inst, "resourcepack", "r.zip"));
    EXPECT_FALSE(entry(inst, "mod", "b.jar")) << "a nested pack file is not top-level content";
    EXPECT_FALSE(entry(inst, "mod", "server-only.jar"));

    auto stored = pb::instances::load(inst.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, inst);
}

TEST_F(ImportTest, CatalogueNamesTheFilesItKnows) {
    Value files = Value::array({cdn_file(server, "mods/known.jar", "known"), cdn_file(server, "mods/unknown.jar", "?")});
    std::string known_hash = pbtest::sha512_of("known");
    server.route("POST", "/v2/version_files", [known_hash](const pbtest::HttpRequest&) {
        Value reply = {{known_hash, {{"id", "VER1"}, {"project_id", "PROJ1"}, {"version_number", "2.0"}, {"name", "Known Mod 2.0"}}}};
        return pbtest::Reply::json(reply.dump());
    });
    auto r = import(pack(index_doc("Named", files)));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const auto* k = entry(*r, "mod", "known.jar");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->title, "Known Mod 2.0");
    EXPECT_EQ(k->projectId, "PROJ1");
    EXPECT_EQ(k->versionId, "VER1");
    EXPECT_EQ(k->versionNumber, "2.0");
    const auto* u = entry(*r, "mod", "unknown.jar");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->title, "unknown.jar");
    EXPECT_FALSE(u->projectId);
    EXPECT_EQ(server.count("/v2/version_files"), 1u);

    // A failing lookup still imports.
    server.fault("/v2/version_files", pbtest::Fault::status(500));
    auto again = import(pack(index_doc("Named", files)));
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(entry(*again, "mod", "known.jar")->title, "known.jar");
}

TEST_F(ImportTest, OnePathListedTwiceIsFetchedOnce) {
    auto f = cdn_file(server, "mods/a.jar", "jar a");
    auto r = import(pack(index_doc("Twice", Value::array({f, f}))));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(server.count(server.requests().front().path), 1u);
    size_t n = 0;
    for (const auto& e : r->content) n += e.filename == "a.jar";
    EXPECT_EQ(n, 1u);
}

// Every refusal of the index comes before anything is created or downloaded.
TEST_F(ImportTest, RefusedPacksLeaveNothingBehind) {
    auto good = cdn_file(server, "mods/a.jar", "jar a");
    auto with = [&](const char* key, Value v) {
        Value f = good;
        f[key] = std::move(v);
        return Value::array({good, f});
    };
    auto deps = [](Value d) { return d; };
    struct Case {
        Value index;
        std::vector<Entry> entries;
        std::string error;
    };
    std::vector<Case> cases = {
        {[&] { auto i = index_doc("P", Value::array()); i["formatVersion"] = 2; return i; }(), {}, "Unsupported modpack format"},
        {[&] { auto i = index_doc("P", Value::array()); i["game"] = "Minecraft"; return i; }(), {}, "Unsupported modpack format"},
        {index_doc("P", Value::array(), deps({{"fabric-loader", "1"}})), {}, "modpack has no Minecraft version"},
        {index_doc("", Value::array()), {}, "Instance name must be 1-64 characters"},
        {index_doc("   ", Value::array()), {}, "Instance name must be 1-64 characters"},
        {index_doc("P", Value::array(), deps({{"minecraft", "../x"}})), {}, "Invalid Minecraft version"},
        {index_doc("P", with("downloads", {"https://x.cdn.modrinth.com/a.jar"})), {}, "mods/a.jar has no download from an allowed host"},
        {index_doc("P", with("downloads", Value::array())), {}, "mods/a.jar has no download from an allowed host"},
        {index_doc("P", with("downloads", {"http://cdn.modrinth.com/a.jar"})), {}, "mods/a.jar has no download from an allowed host"},
        {index_doc("P", with("hashes", Value::object())), {}, "mods/a.jar has no hash; refusing to install unverified file"},
        {index_doc("P", with("hashes", {{"sha512", ""}, {"md5", "x"}})), {}, "mods/a.jar has no hash; refusing to install unverified file"},
    };
    // The path table, in the index and as override names.
    const std::pair<std::string, std::string> paths[] = {
        {"../x", "unsafe path rejected: ../x"},
        {"mods/../../x", "unsafe path rejected: mods/../../x"},
        {"mods\\..\\..\\x", "unsafe path rejected: mods/../../x"},
        {"/abs", "unsafe path rejected: /abs"},
        {"\\abs", "unsafe path rejected: /abs"},
        {"C:/x", "unsafe path rejected: C:/x"},
        {"mods/a:b.jar", "unsafe path rejected: mods/a:b.jar"},
        {std::string("mods/a\0b.jar", 12), std::string("unsafe path rejected: mods/a\0b.jar", 34)},
        {"./.", "empty path rejected"},
    };
    for (const auto& [path, error] : paths) {
        Value f = good;
        f["path"] = path;
        cases.push_back({index_doc("P", Value::array({good, f})), {}, error});
    }
    const std::pair<std::string, std::string> overrides[] = {
        {"overrides/../x", "unsafe path rejected: ../x"},
        {"overrides//abs", "unsafe path rejected: /abs"},
        {"overrides/..\\x", "unsafe path rejected: ../x"},
        {"overrides/C:/x", "unsafe path rejected: C:/x"},
        {"overrides/a:b", "unsafe path rejected: a:b"},
        {"client-overrides/config/../../x", "unsafe path rejected: config/../../x"},
    };
    for (const auto& [name, error] : overrides)
        cases.push_back({index_doc("P", Value::array({good})), {{"overrides/fine.txt", "ok"}, {name, "bad"}}, error});

    auto before_tree = list_tree(pb::data_root());
    size_t before = instance_count();
    server.clear_log();
    for (const auto& c : cases) {
        EXPECT_EQ(import_error(pack(c.index, c.entries)), c.error) << c.index.dump();
        EXPECT_EQ(instance_count(), before) << c.error;
    }
    EXPECT_TRUE(server.requests().empty()) << "nothing is downloaded for a refused pack";
    EXPECT_EQ(list_tree(pb::data_root()), before_tree);
    EXPECT_TRUE(list_tree(outside.path()).empty());
}

TEST_F(ImportTest, FileErrorsName) {
    size_t before = instance_count();
    auto missing = scratch / "missing.mrpack";
    EXPECT_EQ(import_error(missing), "reading " + missing.string() + ": " + pbtest::missing_file());
    EXPECT_EQ(import_error(scratch.path()), "reading " + scratch.path().string() + ": Is a directory (os error 21)");
    auto text = scratch / "text.mrpack";
    pbtest::write_file(text, "just some text\n");
    EXPECT_EQ(import_error(text), "not a valid .mrpack (zip) file: Not a zip archive");
    auto noindex = scratch / "noindex.mrpack";
    write_zip(noindex, {{"overrides/a.txt", "a"}});
    EXPECT_EQ(import_error(noindex), "modrinth.index.json missing: No such file");
    auto badjson = scratch / "badjson.mrpack";
    write_zip(badjson, {{"modrinth.index.json", "{\"formatVersion\": 1,"}});
    EXPECT_TRUE(import_error(badjson).starts_with("invalid modrinth.index.json: ")) << import_error(badjson);
    EXPECT_EQ(instance_count(), before);
}

// Caps on the archive stop a zip bomb before anything is created.
TEST_F(ImportTest, ZipBombsStopWithAClearError) {
    pb::modpack::Limits small;
    small.max_entries = 10;
    small.max_index_bytes = 4096;
    small.max_unpacked_bytes = 64 * 1024;
    std::string zeros(1 << 20, '\0'); // 1 MiB that compresses to about 1 KiB
    std::vector<Entry> many;
    for (int i = 0; i < 11; ++i) many.push_back({"overrides/f" + std::to_string(i), "x"});
    auto big_index = index_doc("P", Value::array());
    big_index["padding"] = std::string(8192, ' ');
    struct Case {
        fs::path pack;
        std::string error;
    };
    const Case cases[] = {
        {pack(index_doc("P", Value::array()), many), "modpack archive has 12 entries; at most 10 are accepted"},
        {pack(big_index), "modrinth.index.json is larger than 4096 bytes"},
        {pack(index_doc("P", Value::array()), {{"overrides/zeros.bin", zeros}}),
         "modpack overrides unpack to more than 65536 bytes; refusing to unpack them"},
        {pack(index_doc("P", Value::array()), {{"overrides/a.bin", zeros.substr(0, 40000)}, {"client-overrides/b.bin", zeros.substr(0, 40000)}}),
         "modpack overrides unpack to more than 65536 bytes; refusing to unpack them"},
    };
    size_t before = instance_count();
    for (const auto& c : cases) EXPECT_EQ(import_error(c.pack, std::nullopt, small), c.error);
    EXPECT_EQ(instance_count(), before);
    // The default caps take the same pack.
    EXPECT_TRUE(import(cases[2].pack).ok());
}

// An entry that unpacks to more than it declares is stopped by the bytes
// actually written, and leaves no file behind.
TEST_F(ImportTest, EntriesThatLieAboutTheirSizeAreCounted) {
    auto p = pack(index_doc("Liar", Value::array()), {{"overrides/big.bin", std::string(200000, 'z')}});
    std::string bytes = pbtest::read_file(p);
    // Declare 1,000 bytes in both headers of the entry.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const std::string local("PK\x03\x04", 4), central("PK\x01\x02", 4);
    size_t l = bytes.find(local, bytes.find("overrides/big.bin") - 40);
    size_t c = bytes.rfind(central);
    ASSERT_NE(l, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    put32(l + 22, 1000);
    put32(c + 24, 1000);
    pbtest::write_file(p, bytes);
    pb::modpack::Limits small;
    small.max_unpacked_bytes = 64 * 1024;
    EXPECT_EQ(import_error(p, std::nullopt, small),
              "modpack overrides unpack to more than 65536 bytes; refusing to unpack them");
    for (const auto& inst : pb::instances::list_all())
        if (inst.name == "Liar")
            for (const auto& f : list_tree(game(inst))) EXPECT_EQ(f.find("big.bin"), std::string::npos) << f;
}

// A damaged entry leaves no half-written file and no temporary file.
TEST_F(ImportTest, BadChecksumLeavesNoHalfFile) {
    std::string payload(100000, 'A');
    auto p = pack(index_doc("Damaged", Value::array()),
                  {{"overrides/good.txt", "good"}, {"overrides/config/bad.txt", payload, true}});
    std::string bytes = pbtest::read_file(p);
    auto at = bytes.find(std::string(1000, 'A'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 500] = 'B';
    pbtest::write_file(p, bytes);
    size_t before = instance_count();
    auto err = import_error(p);
    EXPECT_EQ(err, "CRC error");
    // All or nothing: no instance is made, and nothing of the pack stays beside the instances.
    EXPECT_EQ(instance_count(), before);
    for (const auto& e : fs::directory_iterator(pb::instances_dir()))
        EXPECT_NE(e.path().filename().string().rfind(".install-", 0), 0u) << e.path();
}

// A link already in the game folder is replaced, never written through.
TEST_F(ImportTest, LinksInTheGameFolderAreReplaced) {
    auto existing = make_instance("fabric");
    auto g = game(existing);
    pbtest::write_file(outside / "secret.txt", "private");
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    fs::create_symlink(outside / "secret.txt", g / "options.txt");
    fs::create_directories(g / "config");
    fs::create_symlink(outside / "secret.txt", g / "config" / "a.cfg");
    auto p = pack(index_doc("Links", Value::array()),
                  {{"overrides/options.txt", "from pack"}, {"client-overrides/config/a.cfg", "cfg"}});
    auto r = import(p, existing.id);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(pbtest::read_file(outside / "secret.txt"), "private");
    EXPECT_FALSE(fs::is_symlink(g / "options.txt"));
    EXPECT_EQ(pbtest::read_file(g / "options.txt"), "from pack");
    EXPECT_EQ(pbtest::read_file(g / "config/a.cfg"), "cfg");
    EXPECT_EQ(list_tree(outside.path()), std::vector<std::string>{"secret.txt"});
}

TEST_F(ImportTest, RebuildReplacesOnlyThePacksFiles) {
    auto first = import(pack(index_doc("Switch", Value::array({cdn_file(server, "mods/old.jar", "old v1"),
                                                                cdn_file(server, "mods/off.jar", "off v1")}))));
    ASSERT_TRUE(first.ok()) << first.error().to_string();
    auto g = game(*first);
    // The player switches one pack mod off and adds mods of their own.
    ASSERT_TRUE(pb::instances::set_content_enabled(first->id, "mod", "off.jar", false).ok());
    pbtest::write_file(g / "mods/a.jar", "player's a");
    pbtest::write_file(g / "mods/new.jar", "player's new");
    auto loaded = pb::instances::load(first->id);
    ASSERT_TRUE(loaded.ok());
    loaded->versionId = "1.21.1-fabric";
    ASSERT_TRUE(pb::instances::sync_content(*loaded).ok());
    ASSERT_TRUE(pb::instances::save(*loaded).ok());

    auto second = import(pack(index_doc("Switch", Value::array({cdn_file(server, "mods/extra/a.jar", "nested a"),
                                                                 cdn_file(server, "mods/off.jar", "off v2"),
                                                                 cdn_file(server, "mods/new.jar", "pack new")}))),
                         first->id);
    ASSERT_TRUE(second.ok()) << second.error().to_string();
    EXPECT_FALSE(fs::exists(g / "mods/old.jar"));
    EXPECT_FALSE(fs::exists(g / "mods/off.jar.disabled"));
    EXPECT_EQ(pbtest::read_file(g / "mods/off.jar"), "off v2");
    EXPECT_EQ(pbtest::read_file(g / "mods/a.jar"), "player's a");
    EXPECT_EQ(pbtest::read_file(g / "mods/extra/a.jar"), "nested a");
    EXPECT_EQ(pbtest::read_file(g / "mods/new.jar"), "pack new");
    EXPECT_EQ(second->versionId, "1.21.1-fabric") << "same game version and loader keep the version id";
    const auto* off = entry(*second, "mod", "off.jar");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->enabled);
    EXPECT_TRUE(off->fromPack);
    const auto* a = entry(*second, "mod", "a.jar");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->fromPack) << "the player's own mod";
    const auto* n = entry(*second, "mod", "new.jar");
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->fromPack) << "the pack's entry replaces the player's one of that name";
    EXPECT_FALSE(entry(*second, "mod", "old.jar"));

    // A third rebuild never deletes the player's mods/a.jar.
    auto third = import(pack(index_doc("Switch", Value::array(), {{"minecraft", "1.21.1"}, {"fabric-loader", "0.17"}})),
                        first->id);
    ASSERT_TRUE(third.ok()) << third.error().to_string();
    EXPECT_EQ(pbtest::read_file(g / "mods/a.jar"), "player's a");
    EXPECT_FALSE(fs::exists(g / "mods/off.jar"));
    EXPECT_FALSE(third->versionId) << "another loader version clears the version id";
    EXPECT_EQ(third->loaderVersion, "0.17");
}

// A rebuild fetches only what is not already in place with the pack's bytes:
// a file whose size and hash match is kept without a request; a changed file
// and a link (even to the right bytes) are fetched and replaced.
TEST_F(ImportTest, RebuildFetchesOnlyFilesNotInPlace) {
    Value files = Value::array({cdn_file(server, "mods/a.jar", "jar a"), cdn_file(server, "config/b.toml", "b = 1"),
                                cdn_file(server, "mods/c.jar", "jar c"), cdn_file(server, "mods/d.jar", "jar d")});
    auto p = pack(index_doc("Again", files));
    auto first = import(p);
    ASSERT_TRUE(first.ok()) << first.error().to_string();
    auto g = game(*first);
    pbtest::write_file(g / "config/b.toml", "b = 2");
    pbtest::write_file(outside / "c.jar", "jar c");
    fs::remove(g / "mods/c.jar");
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    fs::create_symlink(outside / "c.jar", g / "mods/c.jar");
    fs::remove(g / "mods/d.jar");
    auto url_path = [&](size_t i) { return files[i]["downloads"][0].get<std::string>().substr(24); };

    server.clear_log();
    auto again = import(p, first->id);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_EQ(server.count(url_path(0)), 0u) << "in place with its hash: no request";
    EXPECT_EQ(server.count(url_path(1)), 1u);
    EXPECT_EQ(server.count(url_path(2)), 1u);
    EXPECT_EQ(server.count(url_path(3)), 1u);
    EXPECT_EQ(pbtest::read_file(g / "mods/a.jar"), "jar a");
    EXPECT_EQ(pbtest::read_file(g / "config/b.toml"), "b = 1");
    EXPECT_FALSE(fs::is_symlink(g / "mods/c.jar"));
    EXPECT_EQ(pbtest::read_file(g / "mods/c.jar"), "jar c");
    EXPECT_EQ(pbtest::read_file(g / "mods/d.jar"), "jar d");
    EXPECT_EQ(list_tree(outside.path()), std::vector<std::string>{"c.jar"});
    for (const char* name : {"a.jar", "c.jar", "d.jar"}) {
        const auto* e = entry(*again, "mod", name);
        ASSERT_TRUE(e) << name;
        EXPECT_TRUE(e->fromPack) << name;
    }
    // The staging folder is gone and holds no second name of the kept file.
    EXPECT_EQ(fs::hard_link_count(g / "mods/a.jar"), 1u);
}

// What a rename the file layer's seam refuses with EACCES answers.
std::string refused_by_seam() { return pb::Error::from_errno(EACCES).to_string(); }

// A rebuild's own staging folders still beside the instances.
std::vector<std::string> install_folders_left() {
    std::vector<std::string> out;
    for (const auto& name : pbtest::instance_folders(pb::data_root()))
        if (name.rfind(".install-", 0) == 0) out.push_back(name);
    return out;
}

// A pack at its first version (two mods, a library, a config file), made into
// an instance, and its second version, which drops a.jar and b.jar, adds
// a2.jar and new.jar and changes lib.jar and the config file.
class RebuildTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        auto first = import(pack(index_doc("Swap", Value::array({cdn_file(server, "mods/a.jar", "a 1"),
                                                                  cdn_file(server, "mods/b.jar", "b 1"),
                                                                  cdn_file(server, "mods/lib.jar", "lib 1")})),
                                 {{"overrides/config/c.toml", "c 1"}}));
        ASSERT_TRUE(first.ok()) << first.error().to_string();
        inst = *first;
        pbtest::write_file(game(inst) / "mods/mine.jar", "the player's");
        second = pack(index_doc("Swap", Value::array({cdn_file(server, "mods/a2.jar", "a 2"),
                                                       cdn_file(server, "mods/lib.jar", "lib 2"),
                                                       cdn_file(server, "mods/new.jar", "new 2")})),
                      {{"overrides/config/c.toml", "c 2"}});
    }
    // What the instance is now: its game folder's files (texts and marks) and its record.
    struct State {
        std::vector<std::string> files;
        pb::Instance record;
    };
    State now() {
        auto record = pb::instances::load(inst.id);
        EXPECT_TRUE(record.ok());
        return {pbtest::contents_of(game(inst)), record ? *record : pb::Instance{}};
    }
    // The instance as it was, with nothing of a rebuild left beside it.
    void expect_as_it_was(const State& before) {
        EXPECT_EQ(pbtest::contents_of(game(inst)), before.files);
        EXPECT_EQ(*pb::instances::load(inst.id), before.record);
        EXPECT_EQ(install_folders_left(), std::vector<std::string>{});
    }
    // The rebuild to the second version goes through: one version of each file.
    void expect_second_version() {
        auto r = import(second, inst.id);
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        const auto g = game(inst);
        EXPECT_EQ(list_tree(g / "mods"), (std::vector<std::string>{"a2.jar", "lib.jar", "mine.jar", "new.jar"}));
        EXPECT_EQ(pbtest::read_file(g / "mods/lib.jar"), "lib 2");
        EXPECT_EQ(pbtest::read_file(g / "config/c.toml"), "c 2");
        auto now = pb::instances::load(inst.id);
        ASSERT_TRUE(now.ok());
        std::vector<std::string> listed;
        for (const auto& e : now->content) listed.push_back(e.filename);
        EXPECT_EQ(listed, (std::vector<std::string>{"a2.jar", "lib.jar", "mine.jar", "new.jar"}));
        EXPECT_EQ(install_folders_left(), std::vector<std::string>{});
    }

    pb::Instance inst;
    fs::path second;
};

// The files a rebuild replaces or removes go also when the player marked them
// read-only, as the player's own removals do.
TEST_F(RebuildTest, TakesReadOnlyFiles) {
    for (const char* rel : {"mods/a.jar", "mods/lib.jar", "config/c.toml"}) pbtest::make_read_only(game(inst) / rel);
    expect_second_version();
}

// A rebuild that cannot take away a file it replaces or removes (another
// program holds it open, the system keeps it), or that fails later on (a new
// file cannot be placed), answers an error
// naming the file, never an ok with two versions side by side: every file is
// back as it was, read-only marks included, and so is the record. Once the
// file can go, the rebuild goes through.
TEST_F(RebuildTest, AFailurePartWayLeavesTheInstanceAsItWas) {
    const auto mods = game(inst) / "mods";
    struct Case {
        std::string name;
        std::string refused; // the name the system moves nothing from ("" for none)
        std::string held;    // the file of mods/ another program holds open ("" for none; Windows)
        std::string error;   // how the answer begins
    };
    const std::vector<Case> cases = {
        {"an old pack file the system keeps", "b.jar", "", "removing " + pb::fs::path_to_utf8(mods / "b.jar") + ": " +
                                                            refused_by_seam()},
        {"a file in the way the system keeps", "lib.jar", "", "removing " + pb::fs::path_to_utf8(mods / "lib.jar")},
        {"an old pack file held open", "", "b.jar",
         "removing " + pb::fs::path_to_utf8(mods / "b.jar") + ": the file is in use by another program: " +
             pbtest::os_error(EBUSY, 32)},
        {"a new file that cannot be placed", "new.jar", "", "placing mods/new.jar: " + refused_by_seam()},
    };
    pbtest::make_read_only(mods / "a.jar");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only Windows keeps a file held open without delete sharing in place.
        if (!c.held.empty() && !pbtest::kWindows) continue;
        std::optional<pbtest::Unremovable> held;
        if (!c.held.empty()) held.emplace(mods / c.held);
        const auto before = now();
        std::optional<pbtest::InjectedFault> refused;
        if (!c.refused.empty()) refused.emplace("rename", c.refused, EACCES);
        auto r = import(second, inst.id);
        refused.reset();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << r.error().to_string();
        EXPECT_EQ(r.error().to_string().find("could not be"), std::string::npos) << r.error().to_string();
        held.reset();
        expect_as_it_was(before);
    }
    expect_second_version();
}

// A rebuild that fails, and then cannot put back a file it had moved out of
// the way, says so and leaves its staging folder with that file in it: the
// next start puts it back, and the instance is as it was.
TEST_F(RebuildTest, WhatCannotBePutBackIsPutBackAtTheNextStart) {
    const auto mods = game(inst) / "mods";
    const auto before = now();
    // b.jar stays where it is, and a.jar, moved first, stays where it went.
    struct Refusing {
        Refusing() {
            pb::fs::set_fault_seam([](std::string_view call, const fs::path& from, const fs::path&) {
                auto name = pb::fs::path_to_utf8(from.filename());
                return call == "rename" && (name == "b.jar" || name == "replaced-0") ? EACCES : 0;
            });
        }
        ~Refusing() { pb::fs::set_fault_seam(nullptr); }
    };
    std::optional<Refusing> refusing(std::in_place);
    auto r = import(second, inst.id);
    refusing.reset();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "removing " + pb::fs::path_to_utf8(mods / "b.jar") + ": " +
                                         refused_by_seam() + "; " + pb::fs::path_to_utf8(mods / "a.jar") +
                                         " could not be put back: " + refused_by_seam());
    EXPECT_FALSE(fs::exists(mods / "a.jar"));
    EXPECT_EQ(install_folders_left().size(), 1u);

    // A start at which a.jar still cannot go back keeps the folder, with
    // a.jar in it, for the start after.
    refusing.emplace();
    pb::sweep_scraps(pb::data_root(), pb::modpack::finish_interrupted_update);
    refusing.reset();
    EXPECT_FALSE(fs::exists(mods / "a.jar"));
    EXPECT_EQ(install_folders_left().size(), 1u);

    pb::sweep_scraps(pb::data_root(), pb::modpack::finish_interrupted_update); // the next start
    expect_as_it_was(before);
    expect_second_version();
}

TEST_F(ImportTest, RefusedRebuildKeepsTheOldPack) {
    auto first = import(pack(index_doc("Keep", Value::array({cdn_file(server, "mods/old.jar", "old")}))));
    ASSERT_TRUE(first.ok()) << first.error().to_string();
    auto bad = cdn_file(server, "mods/new.jar", "new");
    bad["path"] = "../escape.jar";
    EXPECT_EQ(import_error(pack(index_doc("Keep", Value::array({bad}))), first->id),
              "unsafe path rejected: ../escape.jar");
    EXPECT_EQ(pbtest::read_file(game(*first) / "mods/old.jar"), "old");
    EXPECT_EQ(*pb::instances::load(first->id), *first);
    EXPECT_EQ(import_error(pack(index_doc("Keep", Value::array())), std::string("no-such-instance")).rfind(
                  "instance no-such-instance not found", 0),
              0u);
}

} // namespace
} // namespace packtest
