// Version and loader detection from the other launchers' files.
#include <gtest/gtest.h>

#include "fake_launchers.hpp"
#include "importer/importer.hpp"

namespace im = pb::importer;
using pb::Value;
using namespace imtest;

namespace {

// Flattens a detection into "loader | game | loaderVersion", with "-" for an absent value, so an
// empty version stays visible: fabric-odd shows as "fabric | - | ".
std::string show(const im::Detection& d) {
    return d.loader + " | " + d.gameVersion.value_or("-") + " | " + d.loaderVersion.value_or("-");
}

} // namespace

TEST(ImportDetect, VersionIdsAndDescriptions) {
    pbtest::TempDir t;
    auto v = t / "versions";
    write_version(v, "neoforge-21.1.77",
                  {{"inheritsFrom", "1.21.1"}, {"libraries", {{{"name", "net.neoforged:neoforge:21.1.77:universal"}}}}});
    // The first library name is a number and is passed over instead of failing the detection.
    write_version(v, "NeoForge-FML",
                  {{"libraries", {{{"name", 5}}, {{"name", "net.neoforged.fancymodloader:loader:4.0.24"}}}}});
    // An inheritsFrom that is not a string gives no game version, while the loader version still
    // comes from the library.
    write_version(v, "quilted", {{"inheritsFrom", 42}, {"libraries", {{{"name", "org.quiltmc:quilt-loader:0.26.4"}}}}});
    // Only the first match counts, even when it has too few colons to hold a version.
    write_version(v, "fabric-odd", {{"libraries", {{{"name", "net.fabricmc:fabric-loader:"}},
                                                   {{"name", "net.fabricmc:fabric-loader:0.1"}}}}});
    // Text that does not parse falls back to vanilla, with no versions found.
    pbtest::write_file(v / "broken/broken.json", "{not json");
    pbtest::write_file(v / "1.12.2-forge-14.23.5.2860/1.12.2-forge-14.23.5.2860.json",
                       fixture_text("loaders/forge/1.12.2-forge-14.23.5.2860.version.json"));
    pbtest::write_file(v / "1.20.2-forge-48.1.0/1.20.2-forge-48.1.0.json",
                       fixture_text("loaders/forge/1.20.2-forge-48.1.0.version.json"));
    pbtest::write_file(v / "fabric-loader-0.14.19-1.19/fabric-loader-0.14.19-1.19.json",
                       fixture_text("loaders/fabric/fabric-loader-0.14.19-1.19.installer-profile.json"));

    struct Case {
        const char* id;
        bool with_versions;
        const char* expected;
    };
    // With with_versions false only the id is read. Given "neoforge-21.1.77", the id alone yields
    // 21.1.77 as the game version. With the JSON, inheritsFrom supplies 1.21.1 and the library
    // supplies 21.1.77. The case "24w14a" shows that a snapshot-style id gives no game version.
    for (auto c : {
             Case{"fabric-loader-0.16.9-1.21.4", false, "fabric | 1.21.4 | -"},
             Case{"1.14.4-forge-28.2.0", false, "forge | 1.14.4 | -"},
             Case{"26.1", false, "vanilla | 26.1 | -"},
             Case{"24w14a", false, "vanilla | - | -"},
             Case{"Quilt Loader 0.26 for 1.20.4", false, "quilt | 1.20.4 | -"},
             Case{"neoforge-21.1.77", true, "neoforge | 1.21.1 | 21.1.77"},
             Case{"neoforge-21.1.77", false, "neoforge | 21.1.77 | -"},
             Case{"NeoForge-FML", true, "neoforge | - | FML"},
             Case{"quilted", true, "quilt | - | 0.26.4"},
             Case{"fabric-odd", true, "fabric | - | "},
             Case{"broken", true, "vanilla | - | -"},
             Case{"1.12.2-forge-14.23.5.2860", true, "forge | 1.12.2 | 1.12.2-14.23.5.2860"},
             Case{"1.20.2-forge-48.1.0", true, "forge | 1.20.2 | -"},
             Case{"fabric-loader-0.14.19-1.19", true, "fabric | 1.19 | 0.14.19"},
             Case{"forge_1", false, "forge | - | -"},
         }) {
        auto d = im::detect_from_version_json(c.id, c.with_versions ? std::optional(v) : std::nullopt);
        EXPECT_EQ(show(d), c.expected) << c.id;
    }
}

TEST(ImportDetect, PrismPacksCurseForgeAndModrinthProfiles) {
    pbtest::TempDir t;
    auto pack = [&](const std::string& name, const Value& components) {
        pbtest::write_file(t / name, Value({{"components", components}}).dump());
        return im::detect_from_mmc_pack(t / name);
    };
    EXPECT_EQ(show(im::detect_from_mmc_pack(pbtest::fixture("launchers/prism/forge-1.19.2.mmc-pack.json"))),
              "forge | 1.19.2 | 1.19.2-43.2.11");
    EXPECT_EQ(show(im::detect_from_mmc_pack(pbtest::fixture("launchers/prism/babric-b1.7.3.mmc-pack.json"))),
              "fabric | b1.7.3 | 0.14.14");
    // A forge component with no net.minecraft component reports neither version, even though forge
    // has one.
    EXPECT_EQ(show(pack("a.json", {{{"uid", "net.minecraftforge"}, {"version", "47.2.0"}}})), "forge | - | -");
    // The neoforged entry without a version does not win. Forge's "1" is prefixed with the game
    // version to give "1.20.1-1".
    EXPECT_EQ(show(pack("b.json", {{{"uid", "net.neoforged"}}, {{"uid", "net.minecraftforge"}, {"version", "1"}},
                                   {{"uid", "net.minecraft"}, {"version", "1.20.1"}}})),
              "forge | 1.20.1 | 1.20.1-1");
    // A components value that is not an array, or a file that is missing, both give vanilla with
    // nothing known.
    EXPECT_EQ(show(pack("c.json", "not an array")), "vanilla | - | -");
    EXPECT_EQ(show(im::detect_from_mmc_pack(t / "missing.json")), "vanilla | - | -");

    auto cf = [&](const std::string& name, const Value& doc) {
        pbtest::write_file(t / name, doc.dump());
        return show(im::detect_from_curseforge(t / name));
    };
    struct Case {
        Value doc;
        const char* expected;
    };
    for (const auto& c : {
             // The loader prefix must be lowercase: "Forge-47.2.0" gives vanilla. Forge without a
             // gameVersion gives no loader version. "neoforge-" with a numeric gameVersion names
             // the loader but gives neither version.
             Case{{{"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "forge-47.2.0"}}}}, "forge | 1.20.1 | 1.20.1-47.2.0"},
             Case{{{"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "Forge-47.2.0"}}}}, "vanilla | 1.20.1 | -"},
             Case{{{"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "fabric-0.15.7"}}}}, "fabric | 1.20.1 | 0.15.7"},
             Case{{{"gameVersion", "1.20.1"}, {"baseModLoader", {{"name", "fabric"}}}}, "vanilla | 1.20.1 | -"},
             Case{{{"baseModLoader", {{"name", "forge-47.2.0"}}}}, "forge | - | -"},
             Case{{{"gameVersion", 1}, {"baseModLoader", {{"name", "neoforge-"}}}}, "neoforge | - | -"},
             Case{{{"baseModLoader", nullptr}}, "vanilla | - | -"},
         })
        EXPECT_EQ(cf("cf.json", c.doc), c.expected) << c.doc.dump();

    // A null meta writes no profile.json, which leaves only the folder name to detect from.
    auto profile = [&](const std::string& name, const Value& meta) {
        if (!meta.is_null()) pbtest::write_file(t / name / "profile.json", Value({{"metadata", meta}}).dump());
        return show(im::detect_from_modrinth_profile(t / name, name));
    };
    // The loader name is matched regardless of case here, and the version comes from
    // loader_version.id.
    EXPECT_EQ(profile("p1", {{"game_version", "1.21.1"}, {"loader", "Fabric"}, {"loader_version", {{"id", "0.16.9"}}}}),
              "fabric | 1.21.1 | 0.16.9");
    EXPECT_EQ(profile("p2", {{"game_version", "1.21.1"}, {"loader", "risugami"}}), "vanilla | 1.21.1 | -");
    // Without a loader the result is vanilla, but the empty id is still kept as an empty loader
    // version.
    EXPECT_EQ(profile("p3", {{"game_version", "1.21.1"}, {"loader_version", {{"id", ""}}}}), "vanilla | 1.21.1 | ");
    EXPECT_EQ(profile("neoforge 1.21.1", nullptr), "neoforge | 1.21.1 | -");
    // A numeric game_version is ignored, so both the game version and quilt come from the folder
    // name, even though the metadata says fabric.
    EXPECT_EQ(profile("quilt-1.20.4", {{"game_version", 5}, {"loader", "fabric"}}), "quilt | 1.20.4 | -");
}
