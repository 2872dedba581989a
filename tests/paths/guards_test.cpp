#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "paths/paths.hpp"
#include "platform/code_page.hpp"
#include "platform/user_dirs.hpp"
#include "support/testing.hpp"

using pb::Json;
using namespace pbtest;

TEST(Guards, SafeFileName) {
    struct Case { std::string name; std::string result; }; // result "" = refused
    std::vector<Case> cases = {
        {"  My World \t", "My World"},
        {"name.", "name."},
        {"con", "con"},
        {"a b", "a b"},
        {"\xe2\x80\x83wide\xe3\x80\x80", "wide"},
        {"a/b", ""}, {"a\\b", ""}, {"c:", ""}, {"what?", ""}, {"*", ""}, {"\"q\"", ""},
        {"<", ""}, {">", ""}, {"|", ""}, {std::string("a\0b", 3), ""},
        {"..", ""}, {".", ""}, {"", ""}, {"   ", ""}, {" .. ", ""},
    };
    for (const auto& c : cases) {
        auto r = pb::safe_file_name(c.name);
        if (c.result.empty()) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().to_string(), "unsafe file name rejected: " + c.name);
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.result);
        }
    }
}

TEST(Guards, SafeJoin) {
    const fs::path base = "/base";
    struct Case { std::string rel; std::string result; };
    std::vector<Case> cases = {
        {"a/b.txt", "/base/a/b.txt"},
        {"a\\b.txt", "/base/a/b.txt"},
        {"./a/./b", "/base/a/b"},
        {"a//b/", "/base/a/b"},
        {" spaced /x ", "/base/ spaced /x "},
        {"../x", "unsafe path rejected: ../x"},
        {"a/../../x", "unsafe path rejected: a/../../x"},
        {"/etc/passwd", "unsafe path rejected: /etc/passwd"},
        {"\\\\server\\share", "unsafe path rejected: //server/share"},
        {"C:\\x", "unsafe path rejected: C:/x"},
        {std::string("a\0b", 3), "unsafe path rejected: " + std::string("a\0b", 3)},
        {".", "empty path rejected"},
        {"", "empty path rejected"},
        {"./", "empty path rejected"},
    };
    for (const auto& c : cases) {
        auto r = pb::safe_join(base, c.rel);
        std::string got = r ? r->generic_string() : r.error().to_string();
        EXPECT_EQ(got, c.result) << c.rel;
    }
}

TEST(Guards, EnsureInside) {
    TempDir t;
    fs::create_directories(t / "root" / "a" / "b");
    fs::create_directories(t / "root-sibling");
    std::error_code no_links;  // Wine 8 makes no symbolic links: the other cases hold
    fs::create_directory_symlink(t / "root-sibling", t / "root" / "link-out", no_links);
    if (!no_links) fs::create_directory_symlink(t / "root" / "a", t / "root" / "link-in", no_links);
    auto canon = fs::canonical(t / "root");
    struct Case { fs::path target; std::string result; };
    std::vector<Case> cases = {
        {t / "root", canon.string()},
        {t / "root" / "a" / "b", (canon / "a" / "b").string()},
        {t / "root" / "a" / ".." / "a", (canon / "a").string()},
        {t / "root" / "link-in", (canon / "a").string()},
        {t / "root" / ".." / "root-sibling", "path is outside the Pebblehorn folder"},
        {t / "root-sibling", "path is outside the Pebblehorn folder"},
        {t / "root" / "link-out", "path is outside the Pebblehorn folder"},
        {t / "root" / "nope", "missing " + (t / "root" / "nope").string() + ": " + pbtest::missing_file()},
    };
    for (const auto& c : cases) {
        if (no_links && c.target.filename().string().starts_with("link-")) continue;
        auto r = pb::ensure_inside(t / "root", c.target);
        EXPECT_EQ(r ? r->string() : r.error().to_string(), c.result) << c.target;
    }
    auto missing_root = pb::ensure_inside(t / "none", t / "root");
    ASSERT_FALSE(missing_root);
    EXPECT_EQ(missing_root.error().outermost(), "missing " + (t / "none").string());
}

TEST(Guards, CopyFileReplacesAndReportsBytes) {
    TempDir t;
    write_file(t / "src", "12345");
    write_file(t / "dst", "old content that is longer");
    auto n = pb::fs::copy_file(t / "src", t / "dst");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5u);
    EXPECT_EQ(read_file(t / "dst"), "12345");
    auto missing = pb::fs::copy_file(t / "nope", t / "dst2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), pbtest::missing_file());
}

TEST(DataRoot, EnvironmentAndLegacyFolder) {
    TempDir t;
    auto data_dir = [&](std::map<std::string, std::string> env) {
        auto reply = call_cmd({{}, {}, env}, "system_info");
        return reply.contains("ok") ? reply["ok"]["dataDir"].get<std::string>() : reply.dump();
    };
#ifdef _WIN32
    // The roaming application-data folder is the shell's known folder, which
    // no environment variable moves: the folder of an old version cannot be
    // put there by a test. Checked: a blank value is ignored, a set one used.
    auto roaming = pb::platform::known_folder(pb::platform::KnownFolder::RoamingAppData);
    ASSERT_TRUE(roaming);
    EXPECT_EQ(data_dir({{"PEBBLEHORN_HOME", " \t "}}), pb::fs::path_to_utf8(*roaming / ".pebblehorn"));
    auto set = pb::fs::path_to_utf8(t / "set");
    EXPECT_EQ(data_dir({{"PEBBLEHORN_HOME", set}}), set);
    GTEST_SKIP() << "the legacy folder lives in the shell's roaming folder, which a test cannot move";
#endif
    auto xdg = (t / "xdg").string();
    // Blank PEBBLEHORN_HOME is ignored; the XDG data folder is used.
    EXPECT_EQ(data_dir({{"PEBBLEHORN_HOME", " \t "}, {"XDG_DATA_HOME", xdg}}), xdg + "/.pebblehorn");
    // A value with blanks around it is used as it is: with its leading blank
    // it is a relative path, below the folder the program starts in.
    auto spaced = " " + (t / "spaced").string() + " ";
    EXPECT_EQ(data_dir({{"PEBBLEHORN_HOME", spaced}, {"XDG_DATA_HOME", xdg}}), (fs::current_path() / spaced).string());

    // An old folder with settings.json moves into place once.
    auto base = t / "legacy";
    write_file(base / "Pebblehorn" / "settings.json", R"({"theme":"light"})");
    auto reply = call_cmd({{}, {}, {{"PEBBLEHORN_HOME", ""}, {"XDG_DATA_HOME", base.string()}}}, "get_settings");
    EXPECT_EQ(reply["ok"]["theme"], "light");
    EXPECT_FALSE(fs::exists(base / "Pebblehorn"));
    EXPECT_TRUE(fs::exists(base / ".pebblehorn" / "settings.json"));

    // With .pebblehorn present nothing moves; an old folder without settings.json stays.
    write_file(base / "Pebblehorn" / "settings.json", "{}");
    auto base2 = t / "nosettings";
    fs::create_directories(base2 / "Pebblehorn");
    call_cmd({{}, {}, {{"PEBBLEHORN_HOME", ""}, {"XDG_DATA_HOME", base.string()}}}, "get_settings");
    call_cmd({{}, {}, {{"PEBBLEHORN_HOME", ""}, {"XDG_DATA_HOME", base2.string()}}}, "get_settings");
    EXPECT_TRUE(fs::exists(base / "Pebblehorn" / "settings.json"));
    EXPECT_TRUE(fs::exists(base2 / "Pebblehorn"));
}

// The data root is made absolute once, at start, against the folder the
// program starts in: every path below it then names the same file wherever it
// is read (the game runs in its own folder). Windows takes either separator.
TEST(DataRoot, ARelativeRootIsTheFolderBelowTheStartingFolder) {
    TempDir t;
    fs::create_directories(t / "work");
    std::vector<std::string> given = {"rel/root"};
    if (kWindows) given.push_back("rel\\root");
    for (const auto& rel : given) {
        SCOPED_TRACE(rel);
        const fs::path root = t / "work" / "rel" / "root";
        auto r = run_cmd({pb::fs::path_from_utf8(rel), {}, {}, {}, t / "work"},
                         {invocation(1, "system_info"), invocation(2, "create_instance", {{"name", "Here"},
                                                                                         {"gameVersion", "1.21.1"},
                                                                                         {"loader", "vanilla"}})});
        const Json* info = r.reply(1);
        const Json* created = r.reply(2);
        ASSERT_TRUE(info && created) << r.stderr_text;
        const auto data_dir = pb::fs::path_from_utf8((*info)["ok"]["dataDir"].get<std::string>());
        EXPECT_TRUE(data_dir.is_absolute()) << pb::fs::path_to_utf8(data_dir);
        EXPECT_EQ(data_dir.lexically_normal().make_preferred(), root.lexically_normal().make_preferred());
        ASSERT_TRUE(created->contains("ok")) << created->dump();
        EXPECT_TRUE(fs::exists(root / "instances" / (*created)["ok"]["id"].get<std::string>() / "instance.json"));
        fs::remove_all(t / "work" / "rel");
    }
}

// A data root with a folder name ending in a dot or a space: on Windows the
// file layer would make the folder as it is named ("Data."), while Java and
// the game, which open plain paths, would look in "Data". Such a root is
// refused at start, before anything is made; on Linux it is a name like any.
TEST(DataRoot, ANameEndingInADotOrASpaceIsRefusedOnWindows) {
    TempDir t;
    for (const std::string name : {"Data.", "Data ", "Data. . "}) {
        SCOPED_TRACE("[" + name + "]");
        for (const fs::path root : {t / name, t / name / "inner"}) {
            auto r = run_cmd({root, {}, {}}, {invocation(1, "system_info")});
            if (kWindows) {
                EXPECT_NE(r.exit_code, 0);
                EXPECT_EQ(r.reply(1), nullptr);
                EXPECT_NE(r.stderr_text.find("The data folder " + pb::fs::path_to_utf8(root) + " cannot be used: its folder "
                                             "name \"" + name + "\" ends in a dot or a space"),
                          std::string::npos)
                    << r.stderr_text;
                auto made = pb::fs::list_dir(t.path());
                EXPECT_TRUE(made && made->empty()); // nothing made
            } else {
                ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
                EXPECT_EQ((*r.reply(1))["ok"]["dataDir"], pb::fs::path_to_utf8(root));
                EXPECT_TRUE(fs::is_directory(root / "instances"));
            }
        }
        fs::remove_all(t / name);
    }
    EXPECT_TRUE(pb::check_data_root(t / "Data.d" / "x"));
}

// Java reads the options of a long start in the system's code page (on
// Windows here a Western one). A root whose letters it cannot write (Japanese
// letters, an emoji) is not refused where its drive keeps short names, which
// name it in that code page (Wine's drives always do; a root that has none is
// refused at start: see the next test).
TEST(DataRoot, ARootTheCodePageCannotWriteIsUsedWhereItHasShortNames) {
    TempDir t;
    const fs::path root = t.path() / pb::fs::path_from_utf8("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82") / "data";
    auto r = run_cmd({root, {}, {}}, {invocation(1, "system_info")});
    ASSERT_NE(r.reply(1), nullptr) << r.stderr_text;
    EXPECT_EQ((*r.reply(1))["ok"]["dataDir"], pb::fs::path_to_utf8(root));
    EXPECT_TRUE(fs::is_directory(root / "instances"));
}

// Where the root has no short names the code page can write, it is refused at
// start, naming it, rather than at every launch. A volume keeps short names
// in the OEM code page, where "\u0393" (Greek capital gamma) is a whole 8.3
// name and so its own short name, which the Western ANSI code page lacks; a
// volume may keep no short names at all. Wine's drives give every name a
// short one of ASCII letters (as in the first row), so the system's answer
// is stood in for. On Linux the letters of a root refuse nothing.
TEST(DataRoot, ARootWithoutShortNamesTheCodePageCanWriteIsRefused) {
    TempDir t;
    const fs::path root = t.path() / pb::fs::path_from_utf8("\xce\x93") / "data";
    struct Row {
        const char* volume;
        pb::platform::ShortNamesSeam seam;
        bool refused;
    };
    const Row rows[] = {
        {"a short name of ASCII letters", [](const fs::path&) { return std::optional<std::string>("C:\\_~~~~2J2\\data"); },
         false},
        {"every name its own short name", [](const fs::path& p) { return std::optional(pb::fs::path_to_utf8(p)); }, true},
        {"no short names", [](const fs::path&) { return std::optional(std::string()); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.volume);
        pb::platform::set_short_names_seam(row.seam);
        auto checked = pb::check_data_root(root);
        pb::platform::set_short_names_seam(nullptr);
        if (kWindows && row.refused) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().to_string().rfind("The data folder " + pb::fs::path_to_utf8(root) +
                                                            " cannot be used: its path holds a character that this "
                                                            "system's code page cannot write",
                                                        0),
                      0u)
                << checked.error().to_string();
        } else {
            EXPECT_TRUE(checked) << checked.error().to_string();
        }
    }
}
