/*
 * Tests how version descriptions become game files. plan_libraries turns a description's libraries
 * into download jobs, classpath jars and native jars for one platform record, and reports missing
 * files that have no download. download_game_files fetches libraries, natives, the client jar, the
 * logging config, the asset index and its objects into the meta folder. GameFilesTest serves each
 * file from the local server with its sha1 and size, and AssetsTest builds a five-object index
 * with one shared hash. Later runs check that files of matching size are kept unless force is set.
 */
#include <sys/stat.h>

#include "mojang/game_files.hpp"
#include "net_env.hpp"
#include "platform/os_constants.hpp"
#include "progress/progress.hpp"

using namespace pb::mojang;
using pb::Json;
namespace fs = std::filesystem;

namespace {

// Parses description text. On failure it fails the test and returns an empty VersionJson so later
// checks fail rather than crash.
VersionJson parse(const std::string& text) {
    auto r = parse_version_json(text);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : VersionJson{};
}

// Loads the stored real description for one version id.
VersionJson real(const std::string& id) {
    return parse(pbtest::read_file(pbtest::fixture("mojang/versions/" + id + ".json")));
}

// Records the stages a batch announces.
struct Events : pb::events::EventSink {
    std::mutex m;
    std::vector<std::string> stages;
    // Adds a stage only when it differs from the last one recorded, so a run of events on one
    // stage leaves a single entry. The lock guards against emits from more than one thread.
    void emit(std::string_view, const Json& p) override {
        std::lock_guard lock(m);
        if (stages.empty() || stages.back() != p["stage"]) stages.push_back(p["stage"]);
    }
};

} // namespace

// The library plan of every real description, for both platform records.
TEST(LibraryPlan, RealDescriptionsOnBothPlatforms) {
    // Each case gives the job, classpath and native counts for one real description on one
    // platform record. The newer descriptions plan no separate native jars, and on windows they
    // plan more jobs than on linux.
    struct Case { std::string id; size_t jobs, classpath, natives; const pb::platform::OsConstants* os; };
    const auto* lx = &pb::platform::linux_os();
    const auto* win = &pb::platform::windows_os();
    std::vector<Case> cases = {
        {"1.21.1", 56, 56, 0, lx}, {"1.21.1", 70, 70, 0, win}, {"1.20.1", 52, 52, 0, lx}, {"1.20.1", 64, 64, 0, win},
        {"26.2", 68, 68, 0, lx},   {"26.2", 88, 88, 0, win},   {"1.12.2", 36, 32, 3, lx}, {"1.12.2", 36, 32, 3, win},
        {"1.8.9", 33, 31, 2, lx},  {"1.8.9", 35, 31, 4, win},  {"1.6.4", 18, 16, 2, lx},  {"1.6.4", 18, 16, 2, win},
        {"1.5.2", 10, 7, 3, lx},   {"1.5.2", 10, 7, 3, win},
    };
    pbtest::TempDir libs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " on " + std::string(c.os->os_name));
        // All cases share one empty library folder. An empty missing list therefore means every
        // file these descriptions need has a download.
        auto plan = plan_libraries(real(c.id), libs.path(), *c.os);
        ASSERT_TRUE(plan) << plan.error().to_string();
        EXPECT_EQ(plan->jobs.size(), c.jobs);
        EXPECT_EQ(plan->files.classpath.size(), c.classpath);
        EXPECT_EQ(plan->files.natives.size(), c.natives);
        EXPECT_TRUE(plan->missing.empty());
        // A native jar's file name must hold this platform's name and its path never the other's.
        // No classpath entry may carry the other platform's natives classifier.
        std::string other = c.os == lx ? "windows" : "linux";
        for (const auto& n : plan->files.natives) {
            EXPECT_NE(n.jar.filename().string().find(std::string(c.os->os_name)), std::string::npos) << n.jar;
            EXPECT_EQ(n.jar.string().find(other), std::string::npos);
        }
        for (const auto& p : plan->files.classpath) EXPECT_EQ(p.string().find("natives-" + other), std::string::npos) << p;
    }
}

// This hand-written description covers each library form on linux. There are natives whose
// classifier is chosen by OS with ${arch} filled in, a repository url, the default repository and
// an empty url. There are also a duplicate name, OS and feature rules, and no-url files both
// absent and present.
TEST(LibraryPlan, FormsAndEdgeCases) {
    pbtest::TempDir libs;
    pbtest::write_file(libs / "present/p/1/p-1.jar", "x");
    auto v = parse(R"({"id":"v","libraries":[
      {"name":"g:nat:1","natives":{"windows":"natives-windows-${arch}","linux":"natives-linux"},
       "extract":{"exclude":["META-INF/"]},
       "downloads":{"artifact":{"url":"https://h/a.jar","path":"g/nat/1/nat-1.jar","sha1":"aa","size":0},
         "classifiers":{"natives-windows-64":{"url":"https://h/w.jar"},"natives-linux":{"url":"https://h/l.jar","size":5}}}},
      {"name":"g:nokey:1","natives":{"osx":"natives-osx"}},
      {"name":"g:repo:1","url":"https://maven.example/base"},
      {"name":"g:default:1","sha1":"bb","size":7},
      {"name":"g:empty:1","url":""},
      {"name":"g:nat:1","downloads":{"artifact":{"url":"https://h/dup.jar"}}},
      {"name":"g:osx:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
      {"name":"g:feat:1","rules":[{"action":"allow","features":{"is_demo_user":true}}]},
      {"name":"g:missing:1","downloads":{"artifact":{"url":""}}},
      {"name":"present:p:1","downloads":{"artifact":{"url":""}}}]})");
    auto plan = plan_libraries(v, libs.path(), pb::platform::linux_os());
    ASSERT_TRUE(plan) << plan.error().to_string();
    std::vector<std::string> urls;
    for (const auto& j : plan->jobs) urls.push_back(j.url);
    // A native classifier comes before its own artifact. A repository url or the default
    // repository is followed by the maven path, and an empty url leaves the bare path. The second
    // g:nat:1 still gets its own job. The osx-only, feature-gated, no-key-for-linux and no-url
    // libraries get none.
    EXPECT_EQ(urls, (std::vector<std::string>{"https://h/l.jar", "https://h/a.jar",
                                              "https://maven.example/base/g/repo/1/repo-1.jar",
                                              "https://libraries.minecraft.net/g/default/1/default-1.jar",
                                              "/g/empty/1/empty-1.jar", "https://h/dup.jar"}));
    // The classifier file goes beside the artifact, with the classifier as a suffix, and takes its
    // size from the classifier entry.
    EXPECT_EQ(plan->jobs[0].dest, libs / "g/nat/1/nat-1-natives-linux.jar");
    EXPECT_EQ(plan->jobs[0].size, 5u);
    EXPECT_FALSE(plan->jobs[1].size); // a declared size of 0 is no size
    // A library with sha1 and size at its top level keeps that sha1 on its default-repository job.
    EXPECT_EQ(plan->jobs[3].sha1, "bb");
    ASSERT_EQ(plan->files.natives.size(), 1u);
    EXPECT_EQ(plan->files.natives[0].exclude, std::vector<std::string>{"META-INF/"});
    // The classpath holds each path once, in library order, natives excluded. It includes the
    // no-url jars, present or not, that got no job.
    std::vector<fs::path> cp = {libs / "g/nat/1/nat-1.jar", libs / "g/repo/1/repo-1.jar",
                                libs / "g/default/1/default-1.jar", libs / "g/empty/1/empty-1.jar",
                                libs / "g/missing/1/missing-1.jar", libs / "present/p/1/p-1.jar"};
    EXPECT_EQ(plan->files.classpath, cp);
    // Only a no-url jar that is absent on disk is reported. present/p/1/p-1.jar was written before
    // planning, so it is not.
    EXPECT_EQ(plan->missing, std::vector<fs::path>{libs / "g/missing/1/missing-1.jar"});

    // On windows, ${arch} in the classifier resolves to 64, which picks natives-windows-64 and its
    // URL.
    auto win = plan_libraries(v, libs.path(), pb::platform::windows_os());
    ASSERT_TRUE(win);
    EXPECT_EQ(win->jobs[0].url, "https://h/w.jar");
    EXPECT_EQ(win->jobs[0].dest, libs / "g/nat/1/nat-1-natives-windows-64.jar");
}

// Each case makes planning fail outright. The first coordinate has only two parts. The second
// artifact path climbs out of the library folder. In the third, the natives classifier is joined
// to a one-part name and gives a:n.
TEST(LibraryPlan, BadCoordinatesAndEscapingPathsAreFatal) {
    pbtest::TempDir libs;
    struct Case { std::string lib, err; };
    std::vector<Case> cases = {
        {R"({"name":"a:b"})", "bad maven coordinate: a:b"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"url":"https://h/x","path":"../../x.jar"}}})",
         "unsafe path rejected: ../../x.jar"},
        {R"({"name":"a","natives":{"linux":"n"},"downloads":{"classifiers":{"n":{"path":"ok.jar","url":"u"}}}})",
         "bad maven coordinate: a:n"},
    };
    for (const auto& c : cases) {
        auto plan = plan_libraries(parse(R"({"id":"v","libraries":[)" + c.lib + "]}"), libs.path(), pb::platform::linux_os());
        ASSERT_FALSE(plan) << c.lib;
        EXPECT_EQ(plan.error().to_string(), c.err);
    }
}

class GameFilesTest : public pbtest::NetTest {
protected:
    // Serves data at a host path and answers its download fields.
    Json file(const std::string& path, const std::string& data, const std::string& host = "https://libraries.minecraft.net") {
        server.serve(path, data);
        // The host only shapes the URL. The server is keyed by path, so the same path answers
        // whichever host the URL names.
        return Json{{"url", host + path}, {"sha1", pbtest::sha1_of(data)}, {"size", data.size()}};
    }
    // Where libraries, versions and assets are written, under the test home.
    fs::path meta() const { return home() / "meta"; }
    Events events;
};

TEST_F(GameFilesTest, LibrariesNativesClientJarAndLoggingForThisSystem) {
    // The parent holds the client jar and a logging config whose file is given an explicit id. The
    // child inherits from it and brings the libraries.
    Json parent = {{"id", "1.0"},
                   {"downloads", {{"client", file("/client.jar", "CLIENT", "https://piston-meta.mojang.com")}}},
                   {"logging", {{"client", {{"argument", "-Dlog=${path}"},
                                            {"file", [&] { auto f = file("/log.xml", "<xml/>"); f["id"] = "client-1.xml"; return f; }()}}}}}};
    Json art = file("/g/a/1/a-1.jar", "AAA");
    art["path"] = "g/a/1/a-1.jar";
    // The natives of this system are chosen; another system's are not fetched.
    const std::string os(pb::platform::host_os().os_name), other = os == "linux" ? "windows" : "linux";
    Json nat = file("/n-" + os + ".jar", "NATIVE");
    // The four libraries are an artifact with a path, a repository library with only a name,
    // natives for this and the other system, and an osx-only library that never reaches the
    // classpath.
    Json libs = Json::array({
        {{"name", "g:a:1"}, {"downloads", {{"artifact", art}}}},
        {{"name", "g:repo:2"}, {"url", "https://maven.minecraftforge.net"}},
        {{"name", "g:nat:1"}, {"natives", {{os, "natives-" + os}, {other, "natives-" + other}}},
         {"downloads", {{"classifiers", {{"natives-" + os, nat}, {"natives-" + other, file("/n-other.jar", "OTHER")}}}}},
         {"extract", {{"exclude", {"META-INF/"}}}}},
        {{"name", "g:osx:1"}, {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}},
    });
    server.serve("/g/repo/2/repo-2.jar", "REPO");
    Json child = {{"id", "child"}, {"jar", "1.0"}, {"libraries", libs}};
    pbtest::write_file(meta() / "versions/1.0/1.0.json", parent.dump());
    pbtest::write_file(meta() / "versions/child/child.json", Json(child).dump());
    child["inheritsFrom"] = "1.0";
    // This write replaces the one just above it, so the child on disk names 1.0 as its parent when
    // resolve_version reads it.
    pbtest::write_file(meta() / "versions/child/child.json", child.dump());
    auto v = resolve_version("child");
    ASSERT_TRUE(v) << v.error().to_string();
    pb::Progress progress(&events, "t", "T");
    // No game dir and no force on the first run.
    auto files = download_game_files(std::nullopt, *v, progress, false);
    ASSERT_TRUE(files) << files.error().to_string();
    auto lib = meta() / "libraries";
    // The artifact and the repository jar appear in library order, and the native jar stays out of
    // the classpath.
    EXPECT_EQ(files->classpath, (std::vector<fs::path>{lib / "g/a/1/a-1.jar", lib / "g/repo/2/repo-2.jar"}));
    ASSERT_EQ(files->natives.size(), 1u);
    EXPECT_EQ(files->natives[0].jar, lib / ("g/nat/1/nat-1-natives-" + os + ".jar"));
    EXPECT_EQ(server.count("/n-other.jar"), 0u);
    EXPECT_EQ(pbtest::read_file(files->natives[0].jar), "NATIVE");
    EXPECT_EQ(pbtest::read_file(lib / "g/repo/2/repo-2.jar"), "REPO");
    EXPECT_EQ(pbtest::read_file(meta() / "versions/1.0/1.0.jar"), "CLIENT");
    // The client jar is stored under the parent's id and also copied to the child's versions
    // folder under the child's id.
    EXPECT_EQ(pbtest::read_file(meta() / "versions/child/child.jar"), "CLIENT");
    EXPECT_EQ(pbtest::read_file(meta() / "assets/log_configs/client-1.xml"), "<xml/>");
    EXPECT_EQ(events.stages.back(), "Downloading game files");

    // A second run fetches nothing and copies nothing while the sizes match.
    server.clear_log();
    // "CLIENt" is six bytes, like "CLIENT", so a size check cannot tell the two apart.
    pbtest::write_file(meta() / "versions/child/child.jar", "CLIENt");
    auto again = download_game_files(std::nullopt, *v, progress, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(pbtest::read_file(meta() / "versions/child/child.jar"), "CLIENt");
    // With force, the child's copy is written again and matches the client jar.
    ASSERT_TRUE(download_game_files(std::nullopt, *v, progress, true));
    EXPECT_EQ(pbtest::read_file(meta() / "versions/child/child.jar"), "CLIENT");
}

// The forge library has no url and no file on disk. The run still fetches the other library, then
// fails with the count and the first missing path. That path is in the platform's own separators,
// through make_preferred.
TEST_F(GameFilesTest, MissingLoaderFilesAreReportedAfterTheOtherDownloads) {
    Json v = {{"id", "forge"}, {"libraries", Json::array({
        {{"name", "net.minecraftforge:forge:1:client"}, {"downloads", {{"artifact", {{"url", ""}}}}}},
        {{"name", "g:ok:1"}, {"downloads", {{"artifact", file("/ok.jar", "OK")}}}}})}};
    auto parsed = parse(v.dump());
    pb::Progress progress(&events, "t", "T");
    auto r = download_game_files(std::nullopt, parsed, progress, false);
    ASSERT_FALSE(r);
    auto want = (meta() / "libraries/net/minecraftforge/forge/1/forge-1-client.jar").make_preferred();
    EXPECT_EQ(r.error().to_string(), "1 loader file(s) are missing (for example " + want.string() +
                                         "). Use Repair to reinstall the mod loader.");
    EXPECT_TRUE(fs::exists(meta() / "libraries/g/ok/1/ok-1.jar"));
    // Once a file sits at the reported path, the same description downloads without error.
    pbtest::write_file(want, "installer output");
    EXPECT_TRUE(download_game_files(std::nullopt, parsed, progress, false));
}

class AssetsTest : public GameFilesTest {
protected:
    // An index whose objects are served; two names share one hash.
    VersionJson version_with_index(bool virt, bool resources, const std::string& extra = "") {
        // Each object is served at /XX/hash, where XX is the first two hex characters of its sha1.
        // The objects folder uses the same two-level layout.
        Json objects = Json::object();
        for (int i = 0; i < 5; ++i) {
            std::string data = "object-" + std::to_string(i);
            std::string h = pbtest::sha1_of(data);
            server.serve("/" + h.substr(0, 2) + "/" + h, data);
            objects["dir/o" + std::to_string(i) + ".ogg"] = {{"hash", h}, {"size", data.size()}};
        }
        // dir/same.ogg shares dir/o0.ogg's hash, so two names need one fetch and one stored
        // object.
        objects["dir/same.ogg"] = objects["dir/o0.ogg"];
        std::string index = Json({{"objects", objects}}).dump();
        // extra goes before the last two closing braces, inside the objects map. The virtual and
        // map_to_resources flags go before the last brace, at the top level of the index.
        if (!extra.empty()) index.insert(index.size() - 2, "," + extra);
        if (virt) index.insert(index.size() - 1, R"(,"virtual":true)");
        if (resources) index.insert(index.size() - 1, R"(,"map_to_resources":true)");
        index_text = index;
        server.serve("/idx.json", index);
        // The index entry carries the served text's sha1 and size, so a changed local copy can be
        // caught.
        return parse(Json({{"id", "old"}, {"assetIndex", {{"id", "legacy"}, {"url", "https://piston-meta.mojang.com/idx.json"},
                                                          {"sha1", pbtest::sha1_of(index)}, {"size", index.size()}}}}).dump());
    }
    // The version with one library g:NAME:1 served with these bytes.
    VersionJson with_library(VersionJson v, const std::string& name, const std::string& data) {
        // Builds g:NAME:1 with a served artifact and replaces every library of the version with
        // it, parsed through a throwaway description.
        const std::string path = "g/" + name + "/1/" + name + "-1.jar";
        Json art = file("/" + path, data);
        art["path"] = path;
        Json lib = {{"name", "g:" + name + ":1"}, {"downloads", {{"artifact", art}}}};
        v.libraries = parse(Json({{"id", "x"}, {"libraries", {lib}}}).dump()).libraries;
        return v;
    }
    std::string index_text;
};

TEST_F(AssetsTest, LayoutsTable) {
    // Each case says where the copy of dir/same.ogg must appear. virtual alone puts it under
    // assets/virtual/legacy, and map_to_resources puts it under the game dir's resources, winning
    // over virtual. Without a game dir, map_to_resources makes no copy at all.
    struct Case { bool virt, resources, game_dir; std::string where; };
    std::vector<Case> cases = {
        {false, false, true, ""},
        {true, false, true, "virtual"},
        {false, true, true, "resources"},
        {true, true, true, "resources"},
        {false, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.virt << c.resources << c.game_dir);
        // Each case reruns the fixture setup and clears the log before serving its own index.
        SetUp();
        server.clear_log();
        auto v = version_with_index(c.virt, c.resources);
        auto game = home() / "instances/i";
        pb::Progress progress(&events, "t", "T");
        auto r = download_game_files(c.game_dir ? std::optional<fs::path>(game) : std::nullopt, v, progress, false);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(pbtest::read_file(meta() / "assets/indexes/legacy.json"), index_text);
        std::string h0 = pbtest::sha1_of("object-0");
        EXPECT_EQ(server.count("/" + h0.substr(0, 2) + "/" + h0), 1u); // two names, one fetch
        EXPECT_EQ(pbtest::read_file(meta() / "assets/objects" / h0.substr(0, 2) / h0), "object-0");
        bool in_virtual = fs::exists(meta() / "assets/virtual/legacy/dir/same.ogg");
        bool in_resources = fs::exists(game / "resources/dir/same.ogg");
        EXPECT_EQ(in_virtual, c.where == "virtual");
        EXPECT_EQ(in_resources, c.where == "resources");
    }
}

// With force, a legacy copy of the wrong size is rewritten, but one of the right size with other
// bytes is kept.
TEST_F(AssetsTest, ForceRecopiesALegacyCopyOfAnotherSize) {
    auto v = version_with_index(true, false);
    pb::Progress progress(&events, "t", "T");
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    auto copy = meta() / "assets/virtual/legacy/dir/o1.ogg";
    auto same_size = meta() / "assets/virtual/legacy/dir/o2.ogg";
    // "truncated" has nine bytes against eight for "object-1", while "OBJECT-2" has eight, like
    // "object-2".
    pbtest::write_file(copy, "truncated");
    pbtest::write_file(same_size, "OBJECT-2");
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    EXPECT_EQ(pbtest::read_file(copy), "truncated"); // without force an existing copy stays
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, true));
    EXPECT_EQ(pbtest::read_file(copy), "object-1");
    EXPECT_EQ(pbtest::read_file(same_size), "OBJECT-2");
}

// A name that climbs out of the virtual folder is refused with the path in the message.
TEST_F(AssetsTest, BadNamesAndHashesInTheOldLayout) {
    std::string h = pbtest::sha1_of("object-0");
    auto escaping = version_with_index(true, false, R"("../../escape.ogg":{"hash":")" + h + R"(","size":8})");
    pb::Progress progress(&events, "t", "T");
    auto r = download_game_files(std::nullopt, escaping, progress, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "unsafe path rejected: ../../escape.ogg");

    SetUp();
    auto badhash = version_with_index(false, false, R"("odd.ogg":{"hash":"zz","size":1})");
    EXPECT_TRUE(download_game_files(std::nullopt, badhash, progress, false)); // skipped without a layout
    SetUp();
    // With the virtual layout on, the unreadable hash zz stops the run with an error that reports
    // itself as missing.
    auto badhash_virtual = version_with_index(true, false, R"("odd.ogg":{"hash":"zz","size":1})");
    auto r2 = download_game_files(std::nullopt, badhash_virtual, progress, false);
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().missing()) << r2.error().to_string();
}

TEST_F(AssetsTest, ALaterRunFetchesOnlyMissingOrWrongSizedObjects) {
    // An object of size 0 has no size to compare: its hash decides.
    const std::string empty = pbtest::sha1_of("");
    server.serve("/" + empty.substr(0, 2) + "/" + empty, "");
    auto v = version_with_index(false, false, R"("dir/empty.ogg":{"hash":")" + empty + R"(","size":0})");
    pb::Progress progress(&events, "t", "T");
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    auto object = [&](const std::string& data) {
        std::string h = pbtest::sha1_of(data);
        return std::make_pair("/" + h.substr(0, 2) + "/" + h, meta() / "assets/objects" / h.substr(0, 2) / h);
    };
    // The objects are damaged three ways: object-1 is removed, object-2 becomes a shorter file,
    // and object-3 gets same-size other bytes.
    fs::remove(object("object-1").second);
    pbtest::write_file(object("object-2").second, "short");
    pbtest::write_file(object("object-3").second, "OBJECT-3"); // same size, other bytes: kept without force
    server.clear_log();
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    // For each object: how often the second run fetched it and what the file holds after. Only the
    // removed and the wrongly sized objects are fetched again.
    struct Case { std::string data; size_t fetched; std::string content; };
    for (const auto& c : std::vector<Case>{{"object-0", 0, "object-0"}, {"object-1", 1, "object-1"},
                                           {"object-2", 1, "object-2"}, {"object-3", 0, "OBJECT-3"},
                                           {"", 0, ""}}) {
        SCOPED_TRACE(c.data);
        auto [url, path] = object(c.data);
        EXPECT_EQ(server.count(url), c.fetched);
        EXPECT_EQ(pbtest::read_file(path), c.content);
    }
    // Removing the empty object makes the next run fetch it exactly once.
    fs::remove(object("").second);
    server.clear_log();
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    EXPECT_EQ(server.count(object("").first), 1u);
    EXPECT_TRUE(fs::exists(object("").second));
}

TEST_F(AssetsTest, TheIndexIsVerifiedAtEveryRun) {
    auto v = version_with_index(false, false);
    pb::Progress progress(&events, "t", "T");
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    auto idx = meta() / "assets/indexes/legacy.json";
    std::string tampered = index_text;
    // Flipping the low bit of one byte near the end keeps the index size, so only its sha1 can
    // reveal the change. The run fetches the index again and restores the text.
    tampered[tampered.size() - 3] ^= 1;
    pbtest::write_file(idx, tampered); // same size, other bytes
    server.clear_log();
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    EXPECT_EQ(server.count("/idx.json"), 1u);
    EXPECT_EQ(pbtest::read_file(idx), index_text);
}

// The objects of an index fetched in the game files' batch start as soon as
// the index is in: a library the server holds back is still on its way when
// the assets stage begins. Every file is whole at the end, and each object
// was asked for once.
TEST_F(AssetsTest, ObjectsStartWhileTheLibrariesAreStillArriving) {
    // The slow library is held back three seconds, so the assets stage can begin before it lands.
    auto v = with_library(version_with_index(false, false), "slow", "SLOW LIBRARY");
    server.fault("/g/slow/1/slow-1.jar", pbtest::Fault::delay_by(std::chrono::milliseconds(3000)));
    const auto slow = meta() / "libraries/g/slow/1/slow-1.jar";
    struct Watch : pb::events::EventSink {
        fs::path slow;
        std::mutex m;
        std::optional<bool> slow_there; // when the assets stage began
        void emit(std::string_view, const Json& p) override {
            std::lock_guard lock(m);
            // slow_there is set at the first assets-stage event only, and later events leave it
            // alone.
            if (p["stage"] == "Downloading assets" && !slow_there) slow_there = fs::exists(slow);
        }
    } watch;
    watch.slow = slow;
    pb::Progress progress(&watch, "t", "T");
    auto r = download_game_files(std::nullopt, v, progress, false);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE(watch.slow_there.has_value());
    // The slow library was not yet on disk when the assets stage began.
    EXPECT_FALSE(*watch.slow_there);
    EXPECT_EQ(pbtest::read_file(slow), "SLOW LIBRARY");
    EXPECT_EQ(pbtest::read_file(meta() / "assets/indexes/legacy.json"), index_text);
    for (int i = 0; i < 5; ++i) {
        std::string data = "object-" + std::to_string(i), h = pbtest::sha1_of(data);
        EXPECT_EQ(pbtest::read_file(meta() / "assets/objects" / h.substr(0, 2) / h), data);
        EXPECT_EQ(server.count("/" + h.substr(0, 2) + "/" + h), 1u);
    }
    // No path under meta may still hold ".part" once the run is done.
    for (const auto& e : fs::recursive_directory_iterator(meta()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

// A library that fails while the objects are arriving: the batch says so,
// the objects are whole, and the next run fetches only what is missing.
TEST_F(AssetsTest, AFailedLibraryBesideTheObjectsLeavesThemWhole) {
    auto v = with_library(version_with_index(false, false), "bad", "BAD LIBRARY");
    // The library answers 404, so the batch fails with a count and the first error, while every
    // object is still whole.
    server.fault("/g/bad/1/bad-1.jar", pbtest::Fault::status(404));
    pb::Progress progress(&events, "t", "T");
    auto r = download_game_files(std::nullopt, v, progress, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string().rfind("1 download(s) failed. First error: ", 0), 0u) << r.error().to_string();
    for (int i = 0; i < 5; ++i) {
        std::string data = "object-" + std::to_string(i), h = pbtest::sha1_of(data);
        EXPECT_EQ(pbtest::read_file(meta() / "assets/objects" / h.substr(0, 2) / h), data);
    }
    // With the fault removed, the next run asks only for the failed library, one request in all.
    server.clear_fault("/g/bad/1/bad-1.jar");
    server.clear_log();
    ASSERT_TRUE(download_game_files(std::nullopt, v, progress, false));
    EXPECT_EQ(server.count("/g/bad/1/bad-1.jar"), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(pbtest::read_file(meta() / "libraries/g/bad/1/bad-1.jar"), "BAD LIBRARY");
}
