/*
 * Tests for the merge of a child version description over its parent, the library key that decides
 * which libraries replace others, and the paths and load errors of stored version files under the
 * shared test data root. Descriptions are built from inline JSON or fixtures through
 * parse_version_json, and results are compared as library names or as plain argument strings.
 */
#include <gtest/gtest.h>

#include "mojang/version.hpp"
#include "support/testing.hpp"
#include "test_home.hpp"

using namespace pb::mojang;

namespace {

// Shared data root; VersionStore tests write and read meta/versions beneath it.
const auto& kHome = pbtest::test_home();

// Records a failed parse as a test failure but still returns an empty description so the test can
// continue.
VersionJson version_from(const std::string& text) {
    auto r = parse_version_json(text);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : VersionJson{};
}

std::vector<std::string> names(const VersionJson& v) {
    std::vector<std::string> out;
    for (const auto& l : v.libraries) out.push_back(l.name);
    return out;
}

// Turns rule-bound arguments into "<ruled>" so argument lists compare as plain strings.
std::vector<std::string> plain(const std::vector<Arg>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(std::holds_alternative<std::string>(a) ? std::get<std::string>(a) : "<ruled>");
    return out;
}

} // namespace

// The key drops the third part (version) and anything after '@', but keeps later classifier parts:
// "g:a:1.0:c:d" gives "g:a:c:d". Two-part and empty names pass through.
TEST(LibraryKey, Table) {
    struct Case { std::string name, key; };
    std::vector<Case> cases = {
        {"org.ow2.asm:asm:9.7", "org.ow2.asm:asm"},
        {"g:a:1.0:natives-windows", "g:a:natives-windows"},
        {"g:a:1.0:c:d", "g:a:c:d"},
        {"g:a:1.0@zip", "g:a"},
        {"g:a", "g:a"},
        {"g:a@zip", "g:a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(library_key(c.name), c.key) << c.name;
}

// Child libraries come first in their own order, duplicates included (n:x:2 and n:x:3 both stay).
// Parent libraries follow only when the child has no entry with the same key: asm 9.6, the
// natives-windows entry and z:z:1@zip are dropped, while g:a:1.0 and the natives-bearing n:x:1
// stay.
TEST(Merge, LibrariesChildFirstByKey) {
    auto parent = version_from(R"({"id":"p","libraries":[{"name":"org.ow2.asm:asm:9.6"},{"name":"g:a:1.0:natives-windows"},
        {"name":"g:a:1.0"},{"name":"n:x:1","natives":{"linux":"natives-linux"}},{"name":"z:z:1@zip"}]})");
    auto child = version_from(R"({"id":"c","libraries":[{"name":"k:k:1"},{"name":"org.ow2.asm:asm:9.7"},
        {"name":"g:a:2.0:natives-windows"},{"name":"n:x:2","natives":{}},{"name":"n:x:3"},{"name":"z:z:2"}]})");
    auto m = merge_versions(child, parent);
    EXPECT_EQ(names(m), (std::vector<std::string>{"k:k:1", "org.ow2.asm:asm:9.7", "g:a:2.0:natives-windows", "n:x:2",
                                                  "n:x:3", "z:z:2", "g:a:1.0", "n:x:1"}));
}

// Scalars come from the child when present, even if empty, and otherwise from the parent. Game
// arguments are parent then child, jvm falls back to the parent, the parent's downloads map wins,
// and jar becomes the parent's id.
TEST(Merge, FieldsTable) {
    auto parent = version_from(R"({"id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main",
        "minecraftArguments":"--old","arguments":{"game":["p1"],"jvm":["pj"]},"assets":"5",
        "assetIndex":{"id":"5","url":"u"},"javaVersion":{"component":"java-runtime-gamma","majorVersion":17},
        "downloads":{"client":{"url":"https://x/p.jar"}}})");
    auto child = version_from(R"({"id":"fabric","inheritsFrom":"1.20.1","type":"","mainClass":"net.fabricmc.Knot",
        "arguments":{"game":["c1"]},"downloads":{"client":{"url":"https://x/c.jar"}}})");
    auto m = merge_versions(child, parent);
    EXPECT_EQ(m.id, "fabric");
    EXPECT_FALSE(m.inherits_from);
    EXPECT_EQ(*m.type, ""); // an empty text counts as present
    EXPECT_EQ(*m.main_class, "net.fabricmc.Knot");
    EXPECT_EQ(*m.minecraft_arguments, "--old");
    EXPECT_EQ(plain(m.arguments->game), (std::vector<std::string>{"p1", "c1"}));
    EXPECT_EQ(plain(m.arguments->jvm), (std::vector<std::string>{"pj"}));
    EXPECT_EQ(m.asset_index->id, "5");
    EXPECT_EQ(*m.assets, "5");
    EXPECT_EQ(m.java_version->major_version, 17u);
    EXPECT_EQ(m.downloads->at("client").url, "https://x/p.jar"); // the parent's map wins
    EXPECT_EQ(*m.jar, "1.20.1");
}

// jar comes from the parent's own jar field when the child has none, and the child's jar wins when
// present; with no downloads on either side the result has none.
TEST(Merge, JarAndArgumentsFromOneSide) {
    auto parent = version_from(R"({"id":"p","jar":"pj","minecraftArguments":"--a"})");
    auto child = version_from(R"({"id":"c","arguments":{"jvm":["-x"]}})");
    auto m = merge_versions(child, parent);
    EXPECT_EQ(*m.jar, "pj");
    EXPECT_EQ(plain(m.arguments->jvm), std::vector<std::string>{"-x"});
    EXPECT_EQ(*m.minecraft_arguments, "--a");
    auto own = version_from(R"({"id":"c","jar":"cj"})");
    EXPECT_EQ(*merge_versions(own, parent).jar, "cj");
    EXPECT_FALSE(merge_versions(own, parent).downloads);
}

// Merges the real Fabric installer profile over the real 1.21.1 fixture.
TEST(Merge, RealFabricProfileOverRealVersion) {
    auto parent = version_from(pbtest::read_file(pbtest::fixture("mojang/versions/1.21.1.json")));
    auto child = version_from(pbtest::read_file(pbtest::fixture("loaders/fabric/fabric-loader-0.16.9-1.21.1.installer-profile.json")));
    auto m = merge_versions(child, parent);
    EXPECT_EQ(m.id, "fabric-loader-0.16.9-1.21.1");
    EXPECT_EQ(*m.main_class, *child.main_class);
    EXPECT_EQ(*m.jar, "1.21.1");
    // The child's asm replaces the parent's asm, and nothing appears twice.
    std::set<std::string> keys;
    for (const auto& l : m.libraries) EXPECT_TRUE(keys.insert(library_key(l.name)).second) << l.name;
    EXPECT_EQ(m.libraries.front().name, child.libraries.front().name);
    // The expected size is child plus parent minus the parent entries whose key the child also
    // has; this holds while neither list repeats a key.
    EXPECT_EQ(m.libraries.size(), child.libraries.size() + parent.libraries.size() -
                                      [&] {
                                          size_t shared = 0;
                                          std::set<std::string> ck;
                                          for (const auto& l : child.libraries) ck.insert(library_key(l.name));
                                          for (const auto& l : parent.libraries) shared += ck.count(library_key(l.name));
                                          return shared;
                                      }());
    EXPECT_EQ(m.asset_index->id, "17");
}

// A jar field sends client_jar_path to that version's folder, while version_jar_path stays on the
// description's own id; without jar both agree. Ids with separators, dot-dot, leading spaces,
// drive-like colons or empty text are refused, and so is an unsafe jar field.
TEST(VersionStore, PathsAndUnsafeIds) {
    auto fabric = version_from(R"({"id":"fabric-loader-0.16.9-1.20.1","jar":"1.20.1"})");
    auto meta = kHome / "meta";
    EXPECT_EQ(*client_jar_path(fabric), meta / "versions/1.20.1/1.20.1.jar");
    EXPECT_EQ(*version_jar_path(fabric), meta / "versions/fabric-loader-0.16.9-1.20.1/fabric-loader-0.16.9-1.20.1.jar");
    fabric.jar.reset();
    EXPECT_EQ(*client_jar_path(fabric), *version_jar_path(fabric));
    EXPECT_EQ(*version_json_path("1.21.1"), meta / "versions/1.21.1/1.21.1.json");
    for (std::string bad : {"../x", "a/b", "..", "", " 1.21", "C:x", "a\\b"}) {
        auto r = version_json_path(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().to_string(), "unsafe file name rejected: " + bad);
    }
    auto evil = version_from(R"({"id":"x","jar":"../../settings"})");
    EXPECT_EQ(client_jar_path(evil).error().to_string(), "unsafe file name rejected: ../../settings");
}

// The file name comes from the requested id while the returned id comes from the content. A
// byte-order mark, null libraries and invalid UTF-8 each fail with their own text; bad UTF-8 and a
// missing file are "reading" errors rather than "parsing" errors.
TEST(VersionStore, LoadTexts) {
    auto dir = kHome / "meta" / "versions";
    pbtest::write_file(dir / "inner/inner.json", R"({"id":"other"})");
    pbtest::write_file(dir / "bom/bom.json", "\xEF\xBB\xBF{\"id\":\"bom\"}");
    pbtest::write_file(dir / "nulllibs/nulllibs.json", R"({"id":"nulllibs","libraries":null})");
    pbtest::write_file(dir / "bad8/bad8.json", "{\"id\":\"\xff\"}");
    EXPECT_EQ(load_version_json("inner")->id, "other");
    auto text = [](const char* id) { return load_version_json(id).error().to_string(); };
    EXPECT_EQ(text("bom"), "parsing " + (dir / "bom" / "bom.json").string() + ": expected value at line 1 column 1");
    EXPECT_EQ(text("nulllibs"), "parsing " + (dir / "nulllibs" / "nulllibs.json").string() +
                                    ": invalid type: null, expected a sequence at line 1 column 33");
    EXPECT_EQ(text("bad8"), "reading " + (dir / "bad8" / "bad8.json").string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(text("absent"), "reading " + (dir / "absent" / "absent.json").string() +
                                  ": " + pbtest::missing_folder());
}
