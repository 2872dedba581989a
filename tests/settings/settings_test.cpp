/*
 * Checks the settings commands end to end and the settings functions directly. Most tests give the
 * program a fresh temporary folder as its data root, send get_settings or save_settings through
 * call_cmd or run_cmd, and compare three things: the JSON reply, settings.json, and any
 * settings.json.bad-* entries left beside it. A save answers the normalised settings it stored,
 * while loading hands back the file's values unchanged. A file that cannot be read as a whole
 * yields the full defaults. The last tests call pb::settings and pb::net in this process, pointing
 * them at a folder through the PEBBLEHORN_HOME environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/net.hpp"
#include "settings/settings.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

namespace {

// The reply to get_settings when no file is stored, as compact JSON with fifteen keys. Comparing
// the text also checks the key order.
const char* kDefaults =
    R"({"accent":"#e8a33d","theme":"dark","background":null,"backgroundDim":55,"defaultMemoryMb":4096,)"
    R"("defaultJvmArgs":"","microsoftClientId":"","backendUrl":"","concurrentDownloads":16,"onLaunch":"minimize",)"
    R"("showSnapshots":false,"lastInstance":null,"reduceMotion":false,"preferDedicatedGpu":true,"updateUrl":""})";

// Builds one save_settings request for run_cmd, with the settings object under args.s and an id
// that picks this call's reply out of the batch.
Json save_call(int id, const Json& s) { return Json({{"id", id}, {"cmd", "save_settings"}, {"args", {{"s", s}}}}); }

} // namespace

// With no settings.json the reply is exactly kDefaults, and reading alone must not create the
// file.
TEST(Settings, FreshDataRootAnswersTheFifteenDefaultsInOrder) {
    TempDir home;
    auto reply = call_cmd({home.path()}, "get_settings");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(pb::json::compact(reply["ok"]), kDefaults);
    EXPECT_FALSE(fs::exists(home / "settings.json"));
}

// Each case saves one key and checks only that key in the reply. Numbers are clamped:
// backgroundDim 96 becomes 95, defaultMemoryMb 100 becomes 512 and 70000 becomes 65536, and
// concurrentDownloads 0 becomes 1 and 200 becomes 64.
TEST(Settings, SaveNormalisesAndAnswersWhatItStored) {
    struct Case { const char* key; Json given; Json stored; };
    // An accent is kept only as '#' and six hex digits, in the case given; five or seven digits,
    // no '#', or a non-hex digit each give the default. theme is case sensitive, and 'Minimize'
    // and 'hide' both answer minimize. backendUrl loses surrounding whitespace and every trailing
    // slash, so '///' ends up empty, while defaultJvmArgs keeps its spaces.
    std::vector<Case> cases = {
        {"accent", "#ABCDEF", "#ABCDEF"},
        {"accent", "#abcde", "#e8a33d"},
        {"accent", "#abcdef0", "#e8a33d"},
        {"accent", "abcdef", "#e8a33d"},
        {"accent", "#abcdeg", "#e8a33d"},
        {"theme", "light", "light"},
        {"theme", "Light", "dark"},
        {"theme", "solarized", "dark"},
        {"backgroundDim", 95, 95},
        {"backgroundDim", 96, 95},
        {"defaultMemoryMb", 100, 512},
        {"defaultMemoryMb", 512, 512},
        {"defaultMemoryMb", 70000, 65536},
        {"concurrentDownloads", 0, 1},
        {"concurrentDownloads", 64, 64},
        {"concurrentDownloads", 200, 64},
        {"onLaunch", "keep", "keep"},
        {"onLaunch", "close", "close"},
        {"onLaunch", "Minimize", "minimize"},
        {"onLaunch", "hide", "minimize"},
        {"backendUrl", "  https://example.org//  ", "https://example.org"},
        {"backendUrl", "///", ""},
        {"microsoftClientId", "\t abc \n", "abc"},
        {"defaultJvmArgs", "  -Xss2m ", "  -Xss2m "},
    };
    TempDir home;
    std::vector<Json> calls;
    // All saves go in one run, one call per case, with the case index as the call id.
    for (size_t i = 0; i < cases.size(); ++i) calls.push_back(save_call(int(i), Json({{cases[i].key, cases[i].given}})));
    auto r = run_cmd({home.path()}, calls);
    // The program's stderr is shown if it exits non-zero.
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto* rep = r.reply(int(i));
        ASSERT_TRUE(rep && rep->contains("ok")) << cases[i].key;
        EXPECT_EQ((*rep)["ok"][cases[i].key], cases[i].stored) << cases[i].key << " " << cases[i].given.dump();
    }
}

// The stored file must be the pretty-printed reply with no final newline, and no name containing
// .tmp may remain in the folder after the save.
TEST(Settings, StoredFileIsTwoSpaceJsonWithoutFinalNewline) {
    TempDir home;
    // lastInstance set to a string appears in the file while background stays null, so null fields
    // are written out rather than omitted.
    auto reply = call_cmd({home.path()}, "save_settings", {{"s", {{"theme", "light"}, {"lastInstance", "abc"}}}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    auto text = read_file(home / "settings.json");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    // The 27 characters are the opening brace, a newline, the two-space indented accent line with
    // its comma and newline, and the next line's two-space indent, so accent must come first.
    EXPECT_EQ(text.substr(0, 27), "{\n  \"accent\": \"#e8a33d\",\n  ");
    EXPECT_NE(text.find("\n  \"lastInstance\": \"abc\",\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"background\": null,\n"), std::string::npos);
    EXPECT_EQ(text, pb::json::pretty(reply["ok"]));
    for (const auto& e : fs::directory_iterator(home.path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// A rejected argument answers an err text naming the argument s, the command, the field, and the
// offending value and type. -1 and 5000000000 fall outside u32, and 1.5 is a floating point number
// where an integer is needed.
TEST(Settings, ArgumentErrorsAnswerTheExactTexts) {
    const std::string pre = "invalid args `s` for command `save_settings`: ";
    struct Case { Json args; std::string err; };
    std::vector<Case> cases = {
        {Json::object(), pre + "command save_settings missing required key s"},
        {{{"s", {{"theme", 5}}}}, pre + "invalid type: integer `5`, expected a string for field `theme`"},
        {{{"s", {{"theme", nullptr}}}}, pre + "invalid type: null, expected a string for field `theme`"},
        {{{"s", {{"backgroundDim", -1}}}}, pre + "invalid value: integer `-1`, expected u32 for field `backgroundDim`"},
        {{{"s", {{"defaultMemoryMb", 5000000000ull}}}},
         pre + "invalid value: integer `5000000000`, expected u32 for field `defaultMemoryMb`"},
        {{{"s", {{"concurrentDownloads", 1.5}}}},
         pre + "invalid type: floating point `1.5`, expected u32 for field `concurrentDownloads`"},
        {{{"s", {{"background", 5}}}}, pre + "invalid type: integer `5`, expected a string for field `background`"},
        {{{"s", {{"showSnapshots", "yes"}}}},
         pre + "invalid type: string \"yes\", expected a boolean for field `showSnapshots`"},
        {{{"s", Json::array()}}, pre + "invalid type: sequence, expected struct Settings"},
    };
    TempDir home;
    std::vector<Json> calls;
    for (size_t i = 0; i < cases.size(); ++i)
        calls.push_back(Json({{"id", int(i)}, {"cmd", "save_settings"}, {"args", cases[i].args}}));
    // An unknown command name, under id 100, answers its own fixed error rather than an argument
    // error.
    calls.push_back(Json({{"id", 100}, {"cmd", "save_setting"}}));
    auto r = run_cmd({home.path()}, calls);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto* rep = r.reply(int(i));
        ASSERT_TRUE(rep && rep->contains("err")) << i;
        EXPECT_EQ((*rep)["err"], cases[i].err);
    }
    EXPECT_EQ(r.reply(100)->at("err"), "Command save_setting not found");
    EXPECT_FALSE(fs::exists(home / "settings.json")); // nothing was written
}

// somethingNew is dropped without error, and null is accepted for background and lastInstance,
// whose defaults are null, so the stored result equals kDefaults. A null theme is rejected, as the
// argument-error test shows.
TEST(Settings, UnknownKeysAreIgnoredAndNullOnlyWhereAllowed) {
    TempDir home;
    auto reply = call_cmd({home.path()}, "save_settings",
                          {{"s", {{"somethingNew", 1}, {"background", nullptr}, {"lastInstance", nullptr}}}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(pb::json::compact(reply["ok"]), kDefaults);
}

// Only the first two files load, so whitespace around the object is allowed. Any of the following
// makes the whole file count as unreadable: a wrong type or range in one field, a null theme, a
// repeated key, bytes before the object, text after it, a top-level array, or a stray byte inside
// a string. Every field then comes back as its default, not just the bad one.
TEST(Settings, FileLoadingRules) {
    struct Case { std::string file; bool light; };
    std::vector<Case> cases = {
        {R"({"theme": "light"})", true},
        {"  {\"theme\":\"light\"}\n\n ", true},
        {R"({"theme": "light", "concurrentDownloads": -1})", false},
        {R"({"theme": "light", "background": 3})", false},
        {R"({"theme": null})", false},
        {R"({"theme": "light", "theme": "light"})", false},
        {"\xEF\xBB\xBF{\"theme\": \"light\"}", false},
        {R"({"theme": "light"} x)", false},
        {R"(["theme"])", false},
        {"{\"theme\": \"light\", \"accent\": \"\xff\"}", false},
    };
    // Each case gets its own data root so no file carries over between cases.
    for (const auto& c : cases) {
        TempDir home;
        write_file(home / "settings.json", c.file);
        auto reply = call_cmd({home.path()}, "get_settings");
        ASSERT_TRUE(reply.contains("ok")) << c.file;
        if (c.light) {
            EXPECT_EQ(reply["ok"]["theme"], "light") << c.file;
            EXPECT_EQ(reply["ok"]["accent"], "#e8a33d");
        } else {
            EXPECT_EQ(pb::json::compact(reply["ok"]), kDefaults) << c.file;
        }
    }
}

// Loaded values are neither clamped nor checked: purple and 1 come back, though a save would turn
// them into dark and 512.
TEST(Settings, LoadingNormalisesNothing) {
    TempDir home;
    write_file(home / "settings.json", R"({"theme": "purple", "defaultMemoryMb": 1})");
    auto reply = call_cmd({home.path()}, "get_settings");
    EXPECT_EQ(reply["ok"]["theme"], "purple");
    EXPECT_EQ(reply["ok"]["defaultMemoryMb"], 1);
}

// A file that cannot be parsed is moved to a name starting settings.json.bad- with its bytes
// unchanged, and the new file holds the pretty reply.
TEST(Settings, UnparsableFileIsKeptAsideBeforeASaveReplacesIt) {
    TempDir home;
    write_file(home / "settings.json", "{\"theme\": \"light\",");
    auto reply = call_cmd({home.path()}, "save_settings", {{"s", {{"theme", "light"}}}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(home.path()))
        if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), "{\"theme\": \"light\",");
    EXPECT_EQ(read_file(home / "settings.json"), pb::json::pretty(reply["ok"]));

    // A readable file is simply replaced.
    auto again = call_cmd({home.path()}, "save_settings", {{"s", {{"theme", "dark"}}}});
    ASSERT_TRUE(again.contains("ok"));
    // A second save over the now readable file replaces it in place, so the count of kept-aside
    // entries stays at one.
    size_t bad = 0;
    for (const auto& e : fs::directory_iterator(home.path()))
        bad += e.path().filename().string().rfind("settings.json.bad-", 0) == 0;
    EXPECT_EQ(bad, 1u);
}

// A folder named settings.json is moved aside whole, contents included, rather than deleted.
TEST(Settings, FolderInPlaceOfTheFileIsKeptAside) {
    TempDir home;
    fs::create_directories(home / "settings.json" / "inner"); // a folder in the way
    write_file(home / "settings.json" / "inner" / "x", "keep");
    auto reply = call_cmd({home.path()}, "save_settings", {{"s", Json::object()}});
    // The folder cannot be read as settings, so it is kept aside and the save succeeds.
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    bool kept = false;
    for (const auto& e : fs::directory_iterator(home.path()))
        if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0)
            kept = read_file(e.path() / "inner" / "x") == "keep";
    EXPECT_TRUE(kept);
}

// Opening a FIFO for reading blocks until a writer appears, yet get_settings must still answer the
// defaults and the save must succeed. The test is skipped where a FIFO cannot be made.
TEST(Settings, AFifoInPlaceOfTheFileNeitherBlocksNorIsLost) {
    TempDir home;
    if (!make_fifo(home / "settings.json")) GTEST_SKIP() << "no FIFO files on this system";
    auto r = run_cmd({home.path()}, {Json({{"id", 1}, {"cmd", "get_settings"}}),
                                     save_call(2, {{"theme", "light"}})});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(1))["ok"], Json::parse(kDefaults));
    ASSERT_NE(r.reply(2), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(2))["ok"]["theme"], "light");
    // The FIFO is kept aside, not removed, and the new file takes its place.
    bool kept = false;
    for (const auto& e : fs::directory_iterator(home.path()))
        if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) kept = fs::is_fifo(e.path());
    EXPECT_TRUE(kept);
    EXPECT_TRUE(fs::is_regular_file(home / "settings.json"));
}

// backend_base_url falls back to kDefaultBackendUrl only when the preference is empty after
// trimming whitespace. Otherwise it trims and strips trailing slashes, so '/' gives an empty base
// rather than the default.
TEST(Settings, BackendBaseUrl) {
    struct Case { std::string pref, base; };
    std::vector<Case> cases = {
        {"", std::string(pb::settings::kDefaultBackendUrl)},
        {" \t\n", std::string(pb::settings::kDefaultBackendUrl)},
        {"/", ""},
        {" https://b.example/api// ", "https://b.example/api"},
        {"http://localhost:8080", "http://localhost:8080"},
    };
    for (const auto& c : cases) EXPECT_EQ(pb::backend_base_url(c.pref), c.base) << c.pref;
    // The built-in default must itself be an https address.
    EXPECT_EQ(std::string(pb::settings::kDefaultBackendUrl).rfind("https://", 0), 0u);
}

// from_json fills keys it is not given from the defaults, as theme being dark shows. normalised
// works on a copy: 1u << 31 is 2147483648 megabytes, clamped to 65536, while s keeps its 0.
TEST(Settings, ReadingAndNormalisingAreIndependentOfTheFile) {
    auto parsed = pb::settings::from_json(Json({{"accent", "#123456"}, {"lastInstance", "x"}}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->accent, "#123456");
    EXPECT_EQ(parsed->lastInstance, "x");
    EXPECT_EQ(parsed->theme, "dark");
    pb::Settings s;
    s.concurrentDownloads = 0;
    s.defaultMemoryMb = 1u << 31;
    auto n = pb::settings::normalised(s);
    EXPECT_EQ(n.concurrentDownloads, 1u);
    EXPECT_EQ(n.defaultMemoryMb, 65536u);
    EXPECT_EQ(s.concurrentDownloads, 0u); // the caller's value is untouched
}

// save applies the clamped concurrentDownloads to pb::net::download_limit whether or not the file
// write succeeds.
TEST(Settings, SaveSetsTheDownloadParallelismEvenWhenTheWriteFails) {
    static TempDir home;
    // The root folder does not exist yet, so the first save succeeds only if it can create it.
    pbtest::set_env("PEBBLEHORN_HOME", home / "root");
    pb::Settings s;
    s.concurrentDownloads = 0;
    ASSERT_TRUE(pb::settings::save(s)) << pb::settings::path();
    EXPECT_EQ(pb::net::download_limit(), 1u);
    s.concurrentDownloads = 200;
    ASSERT_TRUE(pb::settings::save(s));
    EXPECT_EQ(pb::net::download_limit(), 64u);
    // load reads back 64 rather than 200, so the stored value is the normalised one.
    EXPECT_EQ(pb::settings::load().concurrentDownloads, 64u);

    // Replacing the root folder with a regular file of the same name makes the next write fail
    // with the OS's not-a-directory error, yet the limit still becomes 5.
    fs::remove_all(home / "root");
    write_file(home / "root", "not a folder");
    s.concurrentDownloads = 5;
    auto st = pb::settings::save(s);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "Not a directory (os error 20)");
    EXPECT_EQ(pb::net::download_limit(), 5u);
}
