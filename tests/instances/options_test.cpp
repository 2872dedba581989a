// options.txt and apply_fps_boost.
#include "helpers.hpp"
#include "instances/instance.hpp"

using namespace itest;
using pbtest::TempDir;
namespace options = pb::options;

namespace {
// Labels in the order apply_fps_boost reports them when every setting needs changing.
// DistancesAreOnlyLowered picks rows 0, 1 and 2 of this list for enableVsync, maxFps and
// renderDistance.
const std::vector<std::string> ALL_LABELS = {"VSync off", "Unlimited frame rate", "Render distance 10",
                                             "Simulation distance 6", "Entity shadows off", "Biome blend 3x3",
                                             "Threaded chunk builder", "Particles: decreased"};
// The options file inside the game folder of instance "a", which each test first creates with
// write_instance.
fs::path options_file(const TempDir& home) { return game_dir(home, "a") / "options.txt"; }
} // namespace

// With no options.txt, the first call writes all eight settings and reports every label. The
// second call finds each setting already at its target and returns an empty list. Neither call
// emits a pb:instances-changed event.
TEST(FpsBoost, FreshInstanceGetsAllEightThenNothing) {
    TempDir home;
    write_instance(home, "a");
    auto run = pbtest::run_cmd({home.path()}, {invocation(1, "apply_fps_boost", Json({{"id", "a"}})),
                                               invocation(2, "apply_fps_boost", Json({{"id", "a"}}))});
    EXPECT_EQ(run.reply(1)->at("ok"), Json(ALL_LABELS));
    EXPECT_EQ(run.reply(2)->at("ok"), Json::array());
    // The file is written fresh with one line per label, in label order. For example, "Biome blend
    // 3x3" is stored as biomeBlendRadius:1 and "Unlimited frame rate" as maxFps:260.
    EXPECT_EQ(pbtest::read_file(options_file(home)),
              "enableVsync:false\nmaxFps:260\nrenderDistance:10\nsimulationDistance:6\nentityShadows:false\n"
              "biomeBlendRadius:1\nprioritizeChunkUpdates:0\nparticles:1\n");
    EXPECT_TRUE(run.events("pb:instances-changed").empty());
}

TEST(FpsBoost, RealOptionsFileKeepsEveryOtherLine) {
    TempDir home;
    write_instance(home, "a");
    // In this fixture, vsync, frame rate and chunk builder already hold their target values. Only
    // the five reported labels change, and every other line keeps its place and bytes.
    auto original = pbtest::read_file(pbtest::fixture("game/options-1.19-fabric.txt"));
    pbtest::write_file(options_file(home), original);
    EXPECT_EQ(ok(home, "apply_fps_boost", Json({{"id", "a"}})),
              Json({"Render distance 10", "Simulation distance 6", "Entity shadows off", "Biome blend 3x3",
                    "Particles: decreased"}));
    auto expected = original;
    // Each replace assumes its `from` line exists in the fixture. If find returned npos, replace
    // would throw instead of building the expected text.
    for (auto [from, to] : {std::pair{"renderDistance:20\n", "renderDistance:10\n"},
                            {"simulationDistance:20\n", "simulationDistance:6\n"},
                            {"entityShadows:true\n", "entityShadows:false\n"},
                            {"biomeBlendRadius:2\n", "biomeBlendRadius:1\n"}, {"particles:0\n", "particles:1\n"}})
        expected.replace(expected.find(from), std::string(from).size(), to);
    EXPECT_EQ(pbtest::read_file(options_file(home)), expected);
    // The resourcePacks list survives the rewrite and still parses to its three entries.
    EXPECT_EQ(options::parse_string_list(options::get(options::read(options_file(home)), "resourcePacks")),
              (std::vector<std::string>{"vanilla", "Fabric Mods", "continuity/default"}));
}

// A value changes only when it is above the target or cannot be read as a number. "+12" and
// "4294967296" are lowered, as are "abc", an empty value and " 12". "+8" and "007" read as 8 and
// 7, so they are left exactly as written. "False" is rewritten to lowercase.
TEST(FpsBoost, DistancesAreOnlyLowered) {
    struct Case {
        std::string line;
        bool labelled;
        std::string after;
    } cases[] = {
        {"renderDistance:12", true, "renderDistance:10"},  {"renderDistance:8", false, "renderDistance:8"},
        {"renderDistance:10", false, "renderDistance:10"}, {"renderDistance:+12", true, "renderDistance:10"},
        {"renderDistance:+8", false, "renderDistance:+8"},  {"renderDistance:abc", true, "renderDistance:10"},
        {"renderDistance:", true, "renderDistance:10"},    {"renderDistance: 12", true, "renderDistance:10"},
        {"renderDistance:007", false, "renderDistance:007"}, {"renderDistance:4294967296", true, "renderDistance:10"},
        {"enableVsync:False", true, "enableVsync:false"},  {"maxFps:300", true, "maxFps:260"},
    };
    for (const auto& c : cases) {
        TempDir home;
        write_instance(home, "a");
        pbtest::write_file(options_file(home), c.line + "\n");
        auto labels = ok(home, "apply_fps_boost", Json({{"id", "a"}}));
        auto key = c.line.substr(0, c.line.find(':'));
        // Maps the line's key to its ALL_LABELS row. Any key other than renderDistance and
        // enableVsync, here only maxFps, maps to row 1.
        size_t row = key == "renderDistance" ? 2 : key == "enableVsync" ? 0 : 1;
        EXPECT_EQ(std::find(labels.begin(), labels.end(), ALL_LABELS[row]) != labels.end(), c.labelled) << c.line;
        // Only the first line is compared, because the other seven settings are appended after it.
        EXPECT_EQ(pbtest::read_file(options_file(home)).substr(0, c.after.size() + 1), c.after + "\n") << c.line;
    }
}

TEST(FpsBoost, Errors) {
    TempDir home;
    // An unknown id yields an error that starts with "instance nope not found: reading". An id
    // containing a path step is refused by name. The missing instance's game folder is not
    // created.
    EXPECT_EQ(err(home, "apply_fps_boost", Json({{"id", "nope"}})).rfind("instance nope not found: reading", 0), 0u);
    EXPECT_EQ(err(home, "apply_fps_boost", Json({{"id", "../x"}})), "unsafe file name rejected: ../x");
    EXPECT_FALSE(fs::exists(game_dir(home, "nope")));
}

TEST(FpsBoost, UnreadableOptionsFileIsLeftAlone) {
    TempDir home;
    write_instance(home, "a");
    // A directory at the options path makes reading fail. The error names the path and the OS
    // reason, and the directory is not replaced.
    fs::create_directories(options_file(home)); // exists, cannot be read as a file
    EXPECT_EQ(err(home, "apply_fps_boost", Json({{"id", "a"}})),
              options_file(home).string() + " cannot be read, so it was left unchanged: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(options_file(home)));
}

// Lines the pairs cannot carry are not lost: the file as it stood is kept
// beside the rewritten one, byte for byte; a file the pairs give back whole
// gets no copy.
TEST(FpsBoost, LinesThePairsCannotCarryAreKeptInACopy) {
    struct Case {
        std::string original;
        bool copied;
    } cases[] = {
        {"# my note\nfov:0.5\n", true},        // a comment
        {"fov:0.5\n\nlang:en_us\n", true},     // a blank line
        {"fov:0.5\nrubbish\n", true},           // a line without a colon
        {"fov:0.5\r\nlang:en_us\r\n", true},  // CRLF ends
        {"\x01\x02garbage\xff", true},          // garbage throughout
        {"fov:0.5\nlang:en_us", false},         // nothing to lose
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        TempDir home;
        write_instance(home, "a");
        pbtest::write_file(options_file(home), c.original);
        // None of the originals holds any of the eight settings, so every case reports all eight
        // labels.
        EXPECT_EQ(ok(home, "apply_fps_boost", Json({{"id", "a"}})).size(), 8u);
        std::vector<fs::path> copies;
        // Copies are found by their "options.txt.bad-" prefix. Exactly one must exist when lines
        // were lost, and its bytes must equal the original.
        for (const auto& e : fs::directory_iterator(options_file(home).parent_path()))
            if (e.path().filename().string().rfind("options.txt.bad-", 0) == 0) copies.push_back(e.path());
        ASSERT_EQ(copies.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_EQ(pbtest::read_file(copies[0]), c.original);
        }
        auto now = pbtest::read_file(options_file(home));
        EXPECT_NE(now.find("enableVsync:false\n"), std::string::npos);
        // A leading fov line stays first, so the settings are added after the lines already
        // present.
        if (c.original.rfind("fov:0.5", 0) == 0) {
            EXPECT_EQ(now.rfind("fov:0.5\n", 0), 0u);
        }
    }
}

TEST(OptionsFile, ReadKeepsOrderAndBytes) {
    TempDir dir;
    auto p = dir / "options.txt";
    // The test input mixes line kinds. A CRLF line loses its trailing \r, while a \r inside a line
    // is kept. A line without a colon and a blank line are dropped. An empty key, non-UTF-8 bytes
    // and a last line with no newline are all kept.
    pbtest::write_file(p, "key:a:b\r\nno colon\n\n:empty key\nlang:\xe9t\xe9\nkey:second\rx\nlast:1");
    auto file = options::read(p);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"key", "a:b"}, {"", "empty key"}, {"lang", "\xe9t\xe9"}, {"key", "second\rx"}, {"last", "1"}};
    // Each line is split at its first colon, so "key:a:b" gives key "key" and value "a:b".
    EXPECT_EQ(file.pairs, expected);
    EXPECT_FALSE(file.unreadable);
    // get returns the first pair with that key even though "key" appears twice.
    EXPECT_EQ(options::get(file, "key"), "a:b");
    EXPECT_EQ(options::get(file, "nope"), std::nullopt);
    // set replaces only the first "key" and appends an unknown key at the end. write ends every
    // line with \n.
    options::set(file, "key", "c");
    options::set(file, "new", "n");
    EXPECT_EQ(options::get(file, "key"), "c");
    ASSERT_TRUE(options::write(p, file));
    EXPECT_EQ(pbtest::read_file(p), "key:c\n:empty key\nlang:\xe9t\xe9\nkey:second\rx\nlast:1\nnew:n\n");
    // A missing file reads as empty and is not flagged unreadable, unlike the directory case
    // above.
    EXPECT_TRUE(options::read(dir / "missing.txt").pairs.empty());
    EXPECT_FALSE(options::read(dir / "missing.txt").unreadable);
}

TEST(OptionsFile, StringLists) {
    // Whitespace around the list is accepted. An absent value, non-string elements, a bare string,
    // an object or trailing text each give an empty list.
    EXPECT_EQ(options::parse_string_list(R"( ["vanilla","file/a.zip"] )"),
              (std::vector<std::string>{"vanilla", "file/a.zip"}));
    for (std::optional<std::string> bad : {std::optional<std::string>{}, std::optional<std::string>{"[1,2]"},
                                           std::optional<std::string>{"\"vanilla\""}, std::optional<std::string>{"{}"},
                                           std::optional<std::string>{"[\"a\"] x"}})
        EXPECT_TRUE(options::parse_string_list(bad).empty()) << bad.value_or("(absent)");
    // Quotes and backslashes inside entries are escaped with a backslash.
    EXPECT_EQ(options::string_list_json({"vanilla", "file/a.zip", "q\"\\"}), R"(["vanilla","file/a.zip","q\"\\"])");
}
