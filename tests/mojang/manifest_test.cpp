/*
 * Tests for fetching the version manifest, its cache and per-version description files, run
 * against the loopback HTTPS server that NetTest routes every host to. Each test starts from empty
 * meta and cache folders, so whatever it finds on disk it wrote itself or caused the code under
 * test to write. The manifest tests cross each server behaviour with each cache state and pin the
 * exact error texts. The EnsureVersion and Resolve tests place version files under meta/versions
 * and serve a manifest whose entries point at package URLs on the same server. They then check
 * which copies are used, fetched, stored or refused, and how inheritance chains merge.
 */
#include "mojang/manifest.hpp"
#include "mojang/version.hpp"
#include "net_env.hpp"

using namespace pb::mojang;
using pb::Json;

namespace {

// Path part shared by the served route, the cache file name and the expected URL in error texts.
const std::string kPath = "/mc/game/version_manifest_v2.json";
const std::string kUrl = "https://piston-meta.mojang.com" + kPath;

// Smallest manifest that parses, with `release` as both latest.release and the one entry's id.
// "extra", "time" and "complianceLevel" are there to show that the written form drops them.
std::string small_manifest(const std::string& release) {
    return R"({"latest":{"release":")" + release + R"(","snapshot":"s1"},"extra":1,"versions":[
        {"id":")" + release + R"(","type":"release","url":"https://piston-meta.mojang.com/v1/x.json",
         "time":"t","releaseTime":"r","complianceLevel":1}]})";
}

class ManifestTest : public pbtest::NetTest {
protected:
    // Where fetch_manifest keeps its copy under the test data root; it is recreated or deleted per
    // case.
    std::filesystem::path cache() const { return home() / "cache/version_manifest_v2.json"; }
};

} // namespace

// Every server state against every cache state.
TEST_F(ManifestTest, ServerStatesAgainstCacheStates) {
    // Body of 6 + 400 + 7 = 413 characters, long enough to show that the 503 error text keeps only
    // its first 300.
    const std::string html = "<html>" + std::string(400, 'x') + "</html>";
    enum class Server { Ok, Unavailable, Malformed, Down };
    enum class Cache { None, Good, Damaged };
    const std::string down_prefix = "GET " + kUrl + ": ";
    // Twelve combinations; the cache folder, fault state and routing are reset at the top of each
    // pass so no case sees the last one's server or files.
    for (auto s : {Server::Ok, Server::Unavailable, Server::Malformed, Server::Down}) {
        for (auto c : {Cache::None, Cache::Good, Cache::Damaged}) {
            SCOPED_TRACE(testing::Message() << "server " << int(s) << " cache " << int(c));
            std::filesystem::remove_all(home() / "cache");
            if (c == Cache::Good) pbtest::write_file(cache(), small_manifest("cached"));
            // Cut-off JSON, so a damaged cache behaves like no cache in every failing server state
            // below.
            if (c == Cache::Damaged) pbtest::write_file(cache(), R"({"latest":{"release":"x"},"vers)");
            server.clear_fault(kPath);
            pb::net::set_test_routing(server.routing());
            if (s == Server::Ok) server.serve(kPath, small_manifest("fresh"), "application/json");
            if (s == Server::Unavailable) server.route("GET", kPath, [&](const auto&) { return pbtest::Reply::text(html, 503); });
            if (s == Server::Malformed)
                server.serve(kPath, R"({"latest":{"release":"x"},"versions":[]})", "application/json");
            // Replaces the routing set just above, so the request cannot reach the served path at
            // all.
            if (s == Server::Down) pb::net::set_test_routing({server.ca_file().string(), {"::127.0.0.1:1"}});

            auto r = fetch_manifest();
            // With a working server the fresh copy wins over any cache and is written back to the
            // cache file.
            if (s == Server::Ok) {
                ASSERT_TRUE(r) << r.error().to_string();
                EXPECT_EQ(r->latest.release, "fresh");
                EXPECT_EQ(parse_manifest(pbtest::read_file(cache()))->latest.release, "fresh");
                continue;
            }
            // When the server fails in any way, a readable cache is returned instead of the error.
            if (c == Cache::Good) {
                ASSERT_TRUE(r) << r.error().to_string();
                EXPECT_EQ(r->latest.release, "cached");
                continue;
            }
            // No usable cache and no usable server: the error reflects the server's failure, never
            // the damaged cache.
            ASSERT_FALSE(r);
            std::string text = r.error().to_string();
            if (s == Server::Unavailable)
                EXPECT_EQ(text, "GET " + kUrl + " failed: 503 Service Unavailable " + html.substr(0, 300));
            // A manifest missing latest.snapshot is rejected while decoding, with the URL named.
            if (s == Server::Malformed) EXPECT_EQ(text, "decoding " + kUrl + ": missing field `snapshot`");
            // Only the "GET <url>: " prefix is checked; rfind from position 0 tests that the text
            // starts with it.
            if (s == Server::Down) EXPECT_EQ(text.rfind(down_prefix, 0), 0u) << text;
        }
    }
}

// Checks the re-serialised form: unknown keys and time/complianceLevel are dropped, key order is
// fixed, and an absent sha1 becomes null. The cache holds the pretty-printed form of the same
// document and no other file is left in the cache folder.
TEST_F(ManifestTest, WrittenFormDropsExtraKeysAndWritesAbsentSha1AsNull) {
    server.serve(kPath, small_manifest("1.21.1"), "application/json");
    auto r = fetch_manifest();
    ASSERT_TRUE(r);
    const std::string want =
        R"({"latest":{"release":"1.21.1","snapshot":"s1"},"versions":[{"id":"1.21.1","type":"release",)"
        R"("url":"https://piston-meta.mojang.com/v1/x.json","releaseTime":"r","sha1":null}]})";
    EXPECT_EQ(pb::json::compact(manifest_to_json(*r)), want);
    auto stored = pbtest::read_file(cache());
    EXPECT_EQ(stored, pb::json::pretty(pb::json::parse_strict(want).value()));
    for (const auto& e : std::filesystem::directory_iterator(home() / "cache"))
        EXPECT_EQ(e.path().filename(), "version_manifest_v2.json");
}

// Runs the full manifest fixture through the minecraft_versions command, whose reply wraps the
// result under "ok".
TEST_F(ManifestTest, TheRealManifestThroughTheCommand) {
    auto real = pbtest::read_file(pbtest::fixture("mojang/version_manifest_v2.json"));
    server.serve(kPath, real, "application/json");
    auto reply = pbtest::call_cmd({home(), server.runner_args()}, "minecraft_versions");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 300);
    const auto& m = reply["ok"];
    EXPECT_EQ(m["latest"]["release"], "26.2");
    ASSERT_EQ(m["versions"].size(), 907u);
    const auto& first = m["versions"][0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    // Key order of a written entry is fixed as id, type, url, releaseTime, sha1.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "url", "releaseTime", "sha1"}));
    EXPECT_EQ(first["sha1"], "cc88c84a24aa6e73ec4b0c7b2237a36056b23563");
}

class EnsureVersionTest : public pbtest::NetTest {
protected:
    // Serves each (id, body, sha1) at /v1/packages/<id>.json and lists it in a manifest.
    // std::nullopt leaves sha1 out of the entry, while an empty string writes "sha1":"".
    void serve_manifest(const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>& entries) {
        Json versions = Json::array();
        for (const auto& [id, body, sha1] : entries) {
            std::string path = "/v1/packages/" + id + ".json";
            server.serve(path, body, "application/json");
            Json v = {{"id", id}, {"type", "release"}, {"url", "https://piston-meta.mojang.com" + path}, {"releaseTime", "r"}};
            if (sha1) v["sha1"] = *sha1;
            versions.push_back(v);
        }
        server.serve(kPath, Json({{"latest", {{"release", "x"}, {"snapshot", "y"}}}, {"versions", versions}}).dump(),
                     "application/json");
    }
    // meta/versions/<id>/<id>.json, the place where version descriptions are read from and stored
    // to.
    std::filesystem::path stored(const std::string& id) { return home() / "meta" / "versions" / id / (id + ".json"); }
};

// A readable stored copy is returned as is; the request log staying empty proves no manifest
// lookup happened.
TEST_F(EnsureVersionTest, StoredCopyIsUsedWithoutNetwork) {
    pbtest::write_file(stored("1.21.1"), pbtest::read_file(pbtest::fixture("mojang/versions/1.21.1.json")));
    auto r = ensure_version_json("1.21.1");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->id, "1.21.1");
    EXPECT_TRUE(server.requests().empty());
}

// A broken stored copy is replaced by the fetched body. Entries with no sha1 or an empty sha1 are
// still fetched and accepted.
TEST_F(EnsureVersionTest, MissingOrBrokenCopiesAreFetchedFromTheManifest) {
    auto real = pbtest::read_file(pbtest::fixture("mojang/versions/1.20.1.json"));
    serve_manifest({{"1.20.1", real, "e846101ba6cf0b548e8b71624c7351b6458c5349"},
                    {"nosha", R"({"id":"nosha"})", std::nullopt},
                    {"emptysha", R"({"id":"emptysha"})", std::string()}});
    pbtest::write_file(stored("1.20.1"), "{broken");
    for (std::string id : {"1.20.1", "nosha", "emptysha"}) {
        auto r = ensure_version_json(id);
        ASSERT_TRUE(r) << id << ": " << r.error().to_string();
        EXPECT_EQ(r->id, id);
    }
    EXPECT_EQ(pbtest::read_file(stored("1.20.1")), real);
}

// Forty zeros as sha1, which the test expects the download of the 1.20.1 package to fail against.
TEST_F(EnsureVersionTest, FailureTexts) {
    serve_manifest({{"1.20.1", R"({"id":"1.20.1"})", std::string(40, '0')}});
    pbtest::write_file(stored("fabric-loader-0.16.9-1.20.1"), "{broken");
    // An id absent from the manifest fails, and the broken stored copy is left exactly as it was.
    auto missing = ensure_version_json("fabric-loader-0.16.9-1.20.1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Minecraft version fabric-loader-0.16.9-1.20.1 not found in manifest");
    EXPECT_EQ(pbtest::read_file(stored("fabric-loader-0.16.9-1.20.1")), "{broken");
    auto bad_hash = ensure_version_json("1.20.1");
    ASSERT_FALSE(bad_hash);
    // Only the outermost context is compared; after the failed download nothing is stored for
    // 1.20.1.
    EXPECT_EQ(bad_hash.error().outermost(), "downloading https://piston-meta.mojang.com/v1/packages/1.20.1.json");
    EXPECT_FALSE(std::filesystem::exists(stored("1.20.1")));
    // The id is checked as a file name before any lookup, so path-like ids fail with this text.
    auto unsafe = ensure_version_json("../../settings");
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().to_string(), "unsafe file name rejected: ../../settings");
}

class ResolveTest : public EnsureVersionTest {};

// Builds chains of one, two and three descriptions on top of the real 1.21.1 fixture served
// through the manifest.
TEST_F(ResolveTest, ChainsOfOneToThree) {
    auto root = pbtest::read_file(pbtest::fixture("mojang/versions/1.21.1.json"));
    serve_manifest({{"1.21.1", root, "9d4b0811c18ea0e0968693b971233c49d89b9ced"}});
    // One description: returned as read, its own id as jar, duplicates kept.
    pbtest::write_file(stored("solo"), R"({"id":"solo","libraries":[{"name":"g:a:1"},{"name":"g:a:2"}]})");
    auto solo = resolve_version("solo");
    ASSERT_TRUE(solo) << solo.error().to_string();
    EXPECT_EQ(*solo->jar, "solo");
    EXPECT_EQ(solo->libraries.size(), 2u);
    // Two: the root comes from the manifest and is stored.
    pbtest::write_file(stored("mid"), R"({"id":"mid","inheritsFrom":"1.21.1","mainClass":"Mid",
        "libraries":[{"name":"org.ow2.asm:asm:9.9"},{"name":"g:shared:2"}],"arguments":{"game":["--mid"]}})");
    auto two = resolve_version("mid");
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_TRUE(std::filesystem::exists(stored("1.21.1")));
    // With a parent, jar takes the root's id, inheritsFrom is cleared and downloads come from the
    // root.
    EXPECT_EQ(*two->jar, "1.21.1");
    EXPECT_EQ(*two->main_class, "Mid");
    EXPECT_FALSE(two->inherits_from);
    EXPECT_EQ(two->downloads->at("client").sha1, std::optional<std::string>("30c73b1c5da787909b2f73340419fdf13b9def88"));
    // Three: the requested version's library wins over the root's and the middle's.
    pbtest::write_file(stored("top"), R"({"id":"top","inheritsFrom":"mid","libraries":[{"name":"org.ow2.asm:asm:9.1"}],
        "arguments":{"game":["--top"]}})");
    auto three = resolve_version("top");
    ASSERT_TRUE(three) << three.error().to_string();
    EXPECT_EQ(three->id, "top");
    // The top's asm 9.1 comes first and is the only asm entry, displacing mid's 9.9 and any asm in
    // the root.
    EXPECT_EQ(three->libraries.front().name, "org.ow2.asm:asm:9.1");
    size_t asm_count = 0;
    for (const auto& l : three->libraries) asm_count += library_key(l.name) == "org.ow2.asm:asm";
    EXPECT_EQ(asm_count, 1u);
    const auto& game = three->arguments->game;
    // Game arguments append from root to child, so mid's sits second to last and top's last.
    EXPECT_EQ(std::get<std::string>(game[game.size() - 2]), "--mid");
    EXPECT_EQ(std::get<std::string>(game.back()), "--top");
    EXPECT_EQ(*three->jar, "1.21.1");
}

// Each failing chain with its exact text: self and two-step loops, a parent missing from the
// manifest, a parent that fails to parse, and an unsafe parent id.
TEST_F(ResolveTest, FailureTexts) {
    serve_manifest({});
    pbtest::write_file(stored("self"), R"({"id":"self","inheritsFrom":"self"})");
    pbtest::write_file(stored("a"), R"({"id":"a","inheritsFrom":"b"})");
    pbtest::write_file(stored("b"), R"({"id":"b","inheritsFrom":"a"})");
    pbtest::write_file(stored("loader"), R"({"id":"loader","inheritsFrom":"fabric-loader-0.16.9-1.21.1"})");
    pbtest::write_file(stored("broken-child"), R"({"id":"broken-child","inheritsFrom":"broken"})");
    pbtest::write_file(stored("broken"), R"({"id":5})");
    pbtest::write_file(stored("escape"), R"({"id":"escape","inheritsFrom":"../1.21.1"})");
    struct Case { std::string id, err; };
    std::vector<Case> cases = {
        {"self", "version inheritance loop at self"},
        {"a", "version inheritance loop at a"},
        {"loader", "Minecraft version fabric-loader-0.16.9-1.21.1 not found in manifest"},
        {"broken-child", "parsing " + stored("broken").string() + ": invalid type: integer `5`, expected a string at line 1 column 7"},
        {"escape", "unsafe file name rejected: ../1.21.1"},
    };
    for (const auto& c : cases) {
        auto r = resolve_version(c.id);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().to_string(), c.err);
    }
    // The parse error of the stored "broken" file is reported as is, with no request made for its
    // package path.
    EXPECT_EQ(server.count("/v1/packages/broken.json"), 0u);
}
