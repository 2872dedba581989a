/*
 * Tests Java runtime installs by ensure_runtime against the fake server of pbtest::NetTest, and
 * the parsers for the runtime list and manifest, and apply_links. serve_runtime publishes a list
 * at kListPath naming one component for one platform, with a manifest whose sha1 and size match;
 * serve_files serves each file under /rt/ and describes it in the manifest's files object. The
 * main test installs once, then calls again expecting no network, forces a check that fetches only
 * a damaged file, and calls after java was removed. Recorder keeps each progress stage text.
 */
#include <gtest/gtest.h>

#include "java/detect.hpp"
#include "java/runtime.hpp"
#include "java/runtime_manifest.hpp"
#include "../mojang/net_env.hpp"
#include "platform/os_constants.hpp"
#include "progress/progress.hpp"
#include "stand_in.hpp"

using namespace pb::java;
using pb::Json;
namespace fs = std::filesystem;

namespace {

// The list's path on the fake server; the forced install below expects exactly one request for it.
const std::string kListPath = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// This system's runtime key, another system's, and the Java executable.
const std::string kHost(pb::platform::host_os().runtime_platform);
#ifdef _WIN32
// A platform key other than this system's, for publishing a runtime this system cannot use.
const std::string kOther = "linux";
// The JVM library whose bytes the forced install damages and expects fetched again.
const std::string kJvm = "lib/server/jvm.dll";
#else
// A platform key other than this system's, for publishing a runtime this system cannot use.
const std::string kOther = "windows-x64";
// The JVM library whose bytes the forced install damages and expects fetched again.
const std::string kJvm = "lib/server/libjvm.so";
#endif
// The java executable's path inside a runtime folder on this system.
const std::string kJava(pb::platform::host_os().java_exe);

// The files of a Java 17 that "java -version" needs, as a runtime manifest
// would list them (relative path, file on this machine): the machine's JDK on
// Linux, the fake JDK's java.exe and release file on Windows.
const std::vector<std::pair<std::string, fs::path>>& machine_java_files() {
    // Static, so jdk17 is looked up once and the list below refers to the same folder every call.
    static const fs::path jre = pbtest::jdk17();
#ifdef _WIN32
    // The fake JDK has only java.exe and release, so the jvm.dll and lib/modules entries are
    // served with the release file's bytes.
    static const std::vector<std::pair<std::string, fs::path>> files = {
        {"bin/java.exe", jre / "bin" / "java.exe"}, {"release", jre / "release"},
        {"lib/server/jvm.dll", jre / "release"}, {"lib/modules", jre / "release"},
    };
#else
    static const std::vector<std::pair<std::string, fs::path>> files = {
        {"bin/java", jre / "bin/java"},           {"lib/jvm.cfg", jre / "lib/jvm.cfg"},
        {"lib/libjli.so", jre / "lib/libjli.so"}, {"lib/libjava.so", jre / "lib/libjava.so"},
        {"lib/libjimage.so", jre / "lib/libjimage.so"}, {"lib/libzip.so", jre / "lib/libzip.so"},
        {"lib/modules", jre / "lib/modules"},     {"lib/server/libjvm.so", jre / "lib/server/libjvm.so"},
    };
#endif
    return files;
}

class RuntimeTest : public pbtest::NetTest {
protected:
    // Guarded by a mutex so emits from several threads cannot race on the vector; only each
    // payload's "stage" member is kept.
    struct Recorder : pb::events::EventSink {
        std::mutex m;
        std::vector<std::string> stages;
        void emit(std::string_view, const Json& p) override {
            std::lock_guard lock(m);
            stages.push_back(p["stage"]);
        }
    };

    // Serves the files and answers the manifest's "files" object.
    Json serve_files(const std::vector<std::pair<std::string, fs::path>>& list) {
        Json files = Json::object();
        for (const auto& [rel, source] : list) {
            std::string data = pbtest::read_file(source);
            std::string url_path = "/rt/" + rel;
            server.serve(url_path, data);
            // The executable flag follows the source's owner-execute bit, which is how java ends
            // up with mode 0755 in the install.
            bool exec = (fs::status(source).permissions() & fs::perms::owner_exec) != fs::perms::none;
            // The raw entry points at the served /rt/ path with that data's real sha1 and size;
            // the lzma URL is not served by this fixture.
            files[rel] = {{"type", "file"}, {"executable", exec},
                          {"downloads", {{"raw", {{"url", "https://piston-data.mojang.com" + url_path},
                                                  {"sha1", pbtest::sha1_of(data)}, {"size", data.size()}}},
                                         {"lzma", {{"url", "https://x/unused"}}}}}};
        }
        // A bare directory entry, listed beside the files that live in it.
        files["lib/server"] = {{"type", "directory"}};
        return files;
    }
    // The manifest's sha1 and size are taken from its exact text. The list has an empty gamecore,
    // the chosen platform with one entry for the component, and the other platform with an empty
    // jre-legacy.
    void serve_runtime(const std::string& component, const Json& files, const std::string& platform = kHost) {
        std::string manifest = Json({{"files", files}}).dump();
        server.serve("/v1/packages/manifest.json", manifest, "application/json");
        Json entry = {{"availability", {{"group", 1}}},
                      {"manifest", {{"url", "https://piston-meta.mojang.com/v1/packages/manifest.json"},
                                    {"sha1", pbtest::sha1_of(manifest)}, {"size", manifest.size()}}}};
        Json list = {{"gamecore", Json::object()}, {platform, {{component, Json::array({entry})}}},
                     {kOther, {{"jre-legacy", Json::array()}}}};
        server.serve(kListPath, list.dump(), "application/json");
    }
    // The folder a component is installed into under the home.
    fs::path folder(const std::string& c) { return home() / "meta" / "runtimes" / c; }
    Recorder events;
};

} // namespace

TEST_F(RuntimeTest, InstallsARealRuntimeThatStartsTheMachinesJdk) {
    Json files = serve_files(machine_java_files());
    // Two links that stay inside the folder, then three that would lead out of it: up past the
    // root, an absolute target, and a climb through an earlier link; none of the three may exist
    // afterwards.
    files["bin/java-alias"] = {{"type", "link"}, {"target", "java"}};
    files["legal/java.base/LINK"] = {{"type", "link"}, {"target", "../../release"}};
    files["evil"] = {{"type", "link"}, {"target", "../../outside"}};
    files["abs"] = {{"type", "link"}, {"target", "/etc/passwd"}};
    files["bin/sneaky"] = {{"type", "link"}, {"target", "java-alias/../../.."}};
    files["empty-dir"] = {{"type", "directory"}};
    serve_runtime("java-runtime-gamma", files);
    pb::Progress progress(&events, "t", "T");
    auto java = ensure_runtime("java-runtime-gamma", progress, false);
    ASSERT_TRUE(java) << java.error().to_string();
    auto dir = folder("java-runtime-gamma");
    // ensure_runtime returns the java executable inside the component's folder.
    EXPECT_EQ(*java, dir / kJava);
    // The completion marker is written with the text "ok".
    EXPECT_EQ(pbtest::read_file(dir / ".pebblehorn-complete"), "ok");
#ifndef _WIN32
    EXPECT_EQ(fs::status(*java).permissions() & fs::perms::all, fs::perms(0755));
#endif
    auto probed = probe_java(*java);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->major, 17u);
    // Wine 8 makes no symbolic links: where none can be made, none is expected.
    std::error_code no_links;
    // Whether links can be made here at all is learned by making one in a fresh temporary folder.
    fs::create_symlink("x", pbtest::TempDir().path() / "link", no_links);
    EXPECT_EQ(fs::is_symlink(dir / "bin/java-alias"), !no_links);
    EXPECT_EQ(fs::is_symlink(dir / "legal/java.base/LINK"), !no_links);
    // symlink_status sees a link even when its target is missing, so this shows no link was made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "evil")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "abs")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "bin/sneaky")));
    EXPECT_TRUE(fs::is_directory(dir / "empty-dir"));
    // at(1) is the second stage this install reported.
    EXPECT_EQ(events.stages.at(1), "Fetching Java runtime (java-runtime-gamma)");
    // The list is kept under cache as runtime-<component>.json.
    EXPECT_TRUE(fs::exists(home() / "cache/runtime-java-runtime-gamma.json"));

    // Complete: no network and no progress.
    server.clear_log();
    events.stages.clear();
    pb::Progress quiet(&events, "q", "Q");
    // Cleared again after quiet is made, so anything its construction emitted is not counted.
    events.stages.clear();
    ASSERT_TRUE(ensure_runtime("java-runtime-gamma", quiet, false));
    // With the marker and java present, a second call makes no request and reports no stage.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(events.stages.empty());

    // Forced: list and manifest again, every file checked by its hash.
    std::string libjvm = pbtest::read_file(dir / kJvm);
    auto jvm = dir / kJvm;
    {
        // Flipping one bit in the middle keeps the size the same, so only the hash check can find
        // the change.
        std::string flipped = libjvm;
        flipped[flipped.size() / 2] ^= 1;
        pbtest::write_file(jvm, flipped);
    }
    ASSERT_TRUE(ensure_runtime("java-runtime-gamma", quiet, true));
    // The forced call fetches the list and manifest once each and downloads only the damaged
    // library; lib/modules still matches its hash and is not fetched.
    EXPECT_EQ(server.count(kListPath), 1u);
    EXPECT_EQ(server.count("/v1/packages/manifest.json"), 1u);
    EXPECT_EQ(server.count("/rt/" + kJvm), 1u);
    EXPECT_EQ(server.count("/rt/lib/modules"), 0u);
    // EXPECT_TRUE on the comparison keeps a failure from printing the whole library's bytes.
    EXPECT_TRUE(pbtest::read_file(jvm) == libjvm);

    // The marker without java: fetched again.
    fs::remove(*java);
    server.clear_log();
    ASSERT_TRUE(ensure_runtime("java-runtime-gamma", quiet, false));
    EXPECT_EQ(server.count("/rt/" + kJava), 1u);
}

TEST_F(RuntimeTest, FailureTexts) {
    pb::Progress progress(&events, "t", "T");
    // The tail shared by every "has no" error text.
    const std::string none = " runtime for this platform. Set a Java path manually in instance settings.";
    // The component is published only for the other platform, so this system gets the "has no"
    // text.
    serve_runtime("java-runtime-delta", Json::object(), kOther);
    EXPECT_EQ(ensure_runtime("java-runtime-delta", progress, false).error().to_string(),
              "Mojang has no java-runtime-delta" + none);
    // jre-legacy is not listed for this system either.
    EXPECT_EQ(ensure_runtime("jre-legacy", progress, false).error().to_string(), "Mojang has no jre-legacy" + none);
    // The component name becomes a folder name, so "../x" is refused before any request.
    EXPECT_EQ(ensure_runtime("../x", progress, false).error().to_string(), "unsafe file name rejected: ../x");

    server.serve("/rt/java", "#!/bin/sh\n");
    Json files = {{kJava, {{"type", "file"}, {"downloads", {{"raw", {{"url", "https://x.mojang.com/rt/java"}, {"sha1", pbtest::sha1_of("#!/bin/sh\n")}, {"size", 10}}}}}}},
                  {"../escape", {{"type", "file"}, {"downloads", {{"raw", {{"url", "https://x/e"}, {"sha1", "00"}, {"size", 1}}}}}}}};
    serve_runtime("escape", files);
    // The error names the escaping entry, and /rt/java was never requested, so the whole manifest
    // is checked before any file is downloaded.
    EXPECT_EQ(ensure_runtime("escape", progress, false).error().to_string(), "unsafe path rejected: ../escape");
    EXPECT_EQ(server.count("/rt/java"), 0u);

    // This manifest has only a directory, so the install ends without java: the error names the
    // path it expected and no marker is written.
    serve_runtime("nojava", Json({{"lib/x", {{"type", "directory"}}}}));
    EXPECT_EQ(ensure_runtime("nojava", progress, false).error().to_string(),
              "Java runtime installed but " + (folder("nojava") / fs::path(kJava).make_preferred()).string() + " is missing");
    EXPECT_FALSE(fs::exists(folder("nojava") / ".pebblehorn-complete"));

    server.serve("/v1/packages/manifest.json", R"({"files":{"a":{"type":"file","downloads":{"raw":{"url":"u"}}}}})",
                 "application/json");
    // The list entry's manifest has a url but no sha1; the error names the list's cache file and
    // the position in its JSON text.
    server.serve(kListPath, Json({{kHost, {{"bad", {{{"manifest", {{"url", "https://piston-meta.mojang.com/v1/packages/manifest.json"}}}}}}}}}).dump(),
                 "application/json");
    auto bad = ensure_runtime("bad", progress, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "parsing " + (home() / "cache" / "runtime-bad.json").string() +
                                           ": missing field `sha1` at line 1 column 59");
}

TEST(RuntimeList, RealAllJsonReadsEveryPlatform) {
    auto text = pbtest::read_file(pbtest::fixture("mojang/java-runtime/all.json"));
    auto list = runtime_list_from_json(pb::json::parse_strict(text).value());
    ASSERT_TRUE(list) << list.error().to_string();
    for (const auto* os : {&pb::platform::linux_os(), &pb::platform::windows_os()}) {
        auto p = list->find(std::string(os->runtime_platform));
        ASSERT_NE(p, list->end()) << os->runtime_platform;
        for (std::string c : {"java-runtime-gamma", "java-runtime-delta", "jre-legacy"}) {
            ASSERT_TRUE(p->second.count(c)) << c;
            ASSERT_FALSE(p->second.at(c).empty()) << c;
            EXPECT_EQ(p->second.at(c).front().url.rfind("https://", 0), 0u);
        }
    }
}

// The trimmed real manifest must hold files, directories and executables, and every file must have
// a raw download.
TEST(RuntimeManifest, RealTrimmedManifest) {
    auto text = pbtest::read_file(pbtest::fixture("mojang/java-runtime/jre-legacy-8u202-linux-x64.manifest.TRIMMED.json"));
    auto m = parse_runtime_manifest(text);
    ASSERT_TRUE(m) << m.error().to_string();
    size_t files = 0, dirs = 0, execs = 0;
    for (const auto& [rel, f] : m->files) {
        files += f.type == "file";
        dirs += f.type == "directory";
        // A missing executable flag counts as false.
        execs += f.executable.value_or(false);
        if (f.type == "file") EXPECT_TRUE(f.raw) << rel;
    }
    EXPECT_GT(files, 0u);
    EXPECT_GT(dirs, 0u);
    EXPECT_GT(execs, 0u);
}

// s/x points to "..", which from s is the runtime folder, so s/x/s/x/s/x/up is really folder/up.
// Counted by its written path, six ".." stay inside the folder, but from folder/up they climb out,
// so that link must not be made.
TEST(RuntimeManifest, LinksCannotClimbOutThroughAnEarlierLink) {
    pbtest::TempDir dir;
    auto folder = dir / "runtime";
    fs::create_directories(folder);
    std::error_code ec;
    fs::create_symlink("x", dir / "probe-link", ec);
    // Wine 8: "cannot create symlink: Function not implemented".
    if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    Json files = {{"s/x", {{"type", "link"}, {"target", ".."}}},
                  {"s/x/s/x/s/x/up", {{"type", "link"}, {"target", "../../../../../.."}}}};
    auto m = parse_runtime_manifest(Json({{"files", files}}).dump());
    ASSERT_TRUE(m) << m.error().to_string();
    apply_links(folder, *m);
    // s/x itself is made, since its target stays inside the folder.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "s/x")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "up")));
}
