/*
 * Tests the set_background and background_path commands by sending JSON calls through run_cmd or
 * call_cmd against a temporary home folder and reading each reply by its id. set_background copies
 * the chosen image into home/backgrounds under a generated name and records that name in
 * settings.json. background_path maps the recorded name back to a full path. Each case checks the
 * reply, the settings file and which files are left in the backgrounds folder, including what
 * refused, cleared or repeated calls leave behind.
 */
#include <gtest/gtest.h>

#include <regex>

#include "settings/background.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

namespace {

// Builds a set_background request whose source is either a path string or null; the id pairs the
// call with its reply.
Json bg_call(int id, const Json& source) {
    return Json({{"id", id}, {"cmd", "set_background"}, {"args", {{"source", source}}}});
}
Json path_call(int id) { return Json({{"id", id}, {"cmd", "background_path"}}); }

// Lists the file names in home/backgrounds, which the tests use to catch leftover or removed
// images.
std::vector<std::string> backgrounds(const TempDir& home) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home / "backgrounds")) out.push_back(e.path().filename().string());
    return out;
}

} // namespace

TEST(Background, CopiesTheImageAndRecordsItsName) {
    TempDir home, pics;
    write_file(pics / "Sunset.PNG", "png bytes");
    // Both calls go to one run, so background_path sees the result of the first call.
    auto r = run_cmd({home.path()}, {bg_call(1, (pics / "Sunset.PNG").string()), path_call(2)});
    ASSERT_TRUE(r.reply(1)->contains("ok")) << r.reply(1)->dump();
    std::string name = r.reply(1)->at("ok").at("background");
    // The lowercase ".png" shows the generated name normalises the extension of "Sunset.PNG".
    EXPECT_TRUE(std::regex_match(name, std::regex("background-[0-9]{10}\\.png"))) << name;
    EXPECT_EQ(read_file(home / "backgrounds" / name), "png bytes");
    EXPECT_EQ(r.reply(2)->at("ok"), (home / "backgrounds" / name).string());
    EXPECT_EQ(backgrounds(home), std::vector<std::string>{name}); // no temporary left
    EXPECT_EQ(pb::json::parse_strict(read_file(home / "settings.json"))->at("background"), name);
}

TEST(Background, NullClearsTheSettingAndKeepsTheImages) {
    TempDir home, pics;
    write_file(pics / "a.jpeg", "jpeg");
    // Setting null after a real image checks that clearing works on a set value, not only on an
    // empty one.
    auto r = run_cmd({home.path()}, {bg_call(1, (pics / "a.jpeg").string()), bg_call(2, nullptr), path_call(3)});
    ASSERT_TRUE(r.reply(2)->contains("ok"));
    EXPECT_TRUE(r.reply(2)->at("ok").at("background").is_null());
    EXPECT_TRUE(r.reply(3)->at("ok").is_null());
    // The earlier image file stays on disk even though the setting is cleared.
    EXPECT_EQ(backgrounds(home).size(), 1u);
}

TEST(Background, RefusalsLeaveTheSettingsUntouched) {
    TempDir home, pics;
    write_file(pics / "ok.gif", "gif");
    write_file(pics / "pic.bmp", "bmp");
    fs::create_directories(pics / "folder.png");
    // make_fifo may fail; the pipe case is added at the end only when it succeeded.
    const bool fifo = make_fifo(pics / "pipe.webp");
    write_file(pics / "big.png", "");
    // One byte over the limit, which pairs with the exact-limit test below.
    fs::resize_file(pics / "big.png", pb::settings::kBackgroundMaxBytes + 1);
    const std::string ext = "Choose a PNG, JPG, WEBP or GIF image";
    const std::string kind = "Choose an image file, not a folder or device";
    struct Case { std::string source, err; };
    std::vector<Case> cases = {
        {(pics / "pic.bmp").string(), ext},
        {(pics / "missing.tiff").string(), ext}, // the extension is judged before the file is looked at
        {(pics / "noext").string(), ext},
        {(pics / ".png").string(), ext},
        {(pics / "missing.png").string(), pbtest::missing_file()},
        {(pics / "folder.png").string(), kind},
        {(pics / "big.png").string(), "Background images must be under 25 MB"},
    };
    if (fifo) cases.push_back({(pics / "pipe.webp").string(), kind});
    // The GIF at id 0 gives a setting that every later refusal must leave in place; refused cases
    // take ids 1 to n, matching case index plus one.
    std::vector<Json> calls = {bg_call(0, (pics / "ok.gif").string())};
    for (size_t i = 0; i < cases.size(); ++i) calls.push_back(bg_call(int(i) + 1, cases[i].source));
    auto r = run_cmd({home.path()}, calls);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    std::string first = r.reply(0)->at("ok").at("background");
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto* rep = r.reply(int(i) + 1);
        ASSERT_TRUE(rep && rep->contains("err")) << cases[i].source;
        EXPECT_EQ(rep->at("err"), cases[i].err) << cases[i].source;
    }
    // After all refusals, the setting still names the first image and no partial copy remains.
    EXPECT_EQ(pb::json::parse_strict(read_file(home / "settings.json"))->at("background"), first);
    EXPECT_EQ(backgrounds(home), std::vector<std::string>{first});
}

TEST(Background, ExactlyTwentyFiveMebibytesIsAccepted) {
    TempDir home, pics;
    write_file(pics / "edge.webp", "");
    fs::resize_file(pics / "edge.webp", pb::settings::kBackgroundMaxBytes);
    auto reply = call_cmd({home.path()}, "set_background", {{"source", (pics / "edge.webp").string()}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    std::string name = reply["ok"]["background"];
    // kBackgroundMaxBytes itself is accepted, so the bound is inclusive.
    EXPECT_EQ(fs::file_size(home / "backgrounds" / name), pb::settings::kBackgroundMaxBytes);
}

TEST(Background, PathIsNullForMissingOrUnsafeNames) {
    struct Case { Json background; bool make_file; };
    std::vector<Case> cases = {
        {"background-1.png", false},  // deleted by hand
        {"..", false},
        {"a/b.png", true},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        TempDir home;
        // settings.json is written directly, so background_path sees names that set_background
        // would never produce.
        write_file(home / "settings.json", pb::json::compact(Json({{"background", c.background}})));
        // The nested file really exists, so a null reply shows that "a/b.png" is refused for its
        // shape, not because the file is missing.
        if (c.make_file) write_file(home / "backgrounds" / "a" / "b.png", "x");
        auto reply = call_cmd({home.path()}, "background_path");
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        EXPECT_TRUE(reply["ok"].is_null()) << c.background.dump();
    }
}

TEST(Background, ASecondImageInTheSameSecondReplacesTheFirst) {
    TempDir home, pics;
    write_file(pics / "one.png", "first");
    write_file(pics / "two.png", "second");
    auto r = run_cmd({home.path()}, {bg_call(1, (pics / "one.png").string()), bg_call(2, (pics / "two.png").string())});
    std::string a = r.reply(1)->at("ok").at("background"), b = r.reply(2)->at("ok").at("background");
    EXPECT_EQ(read_file(home / "backgrounds" / b), "second");
    // Equal names mean the second copy overwrote the first, leaving one file that holds the second
    // image's bytes.
    if (a == b) {
        EXPECT_EQ(backgrounds(home).size(), 1u);
    } else { // the clock passed a second between the two: both stay
        EXPECT_EQ(read_file(home / "backgrounds" / a), "first");
        EXPECT_EQ(backgrounds(home).size(), 2u);
    }
}
