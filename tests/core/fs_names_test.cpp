// Names are names: every name a player or a pack can give a file is that
// file and no other, in the file layer's one path form; names compare as the
// file system compares them; system errors read as what they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/fs.hpp"
#include "support/testing.hpp"

namespace fs = pb::fs;
using pbtest::TempDir;

namespace {

std::filesystem::path at(const std::filesystem::path& dir, const std::string& name) {
    return dir / fs::path_from_utf8(name);
}

// The names Windows rewrites outside its long path form: every reserved
// device name, in upper, lower or mixed case, bare and with an extension,
// and names ending in dots or spaces (which it trims).
std::vector<std::string> hard_names() {
    std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL"};
    for (int i = 1; i <= 9; ++i) {
        devices.push_back("COM" + std::to_string(i));
        devices.push_back("LPT" + std::to_string(i));
    }
    std::vector<std::string> out = {"keep.jar.", "keep.jar ", "keep.jar. .", "keep.jar.."};
    const char* exts[] = {".jar", ".png", ".txt"};
    for (size_t i = 0; i < devices.size(); ++i) {
        std::string name = devices[i];
        if (i % 3 == 1) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (i % 3 == 2) std::transform(name.begin() + 1, name.end(), name.begin() + 1, ::tolower);
        out.push_back(name);
        out.push_back(name + exts[i % 3]);
    }
    return out;
}

std::vector<std::string> listed(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    auto entries = fs::list_dir(dir);
    EXPECT_TRUE(entries) << entries.error().to_string();
    if (entries)
        for (const auto& e : *entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FsNames, EveryNameIsItsOwnFileAndFolder) {
    TempDir t;
    ASSERT_TRUE(fs::write_atomic(t / "keep.jar", "keep"));
    auto names = hard_names();
    for (const auto& n : names) ASSERT_TRUE(fs::write_atomic(at(t.path(), n), "is " + n)) << n;
    auto want = names;
    want.push_back("keep.jar");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed(t.path()), want);
    for (const auto& n : names) {
        auto text = fs::read_file(at(t.path(), n));
        ASSERT_TRUE(text) << n << ": " << text.error().to_string();
        EXPECT_EQ(*text, "is " + n);
        // Resolved, the path still names that file, not its trimmed namesake.
        auto resolved = fs::canonical(at(t.path(), n));
        ASSERT_TRUE(resolved) << n << ": " << resolved.error().to_string();
        EXPECT_EQ(fs::read_file(*resolved).value_or(""), "is " + n);
    }
    // Each removal takes exactly its own file.
    for (const auto& n : names) {
        EXPECT_FALSE(fs::remove_file(at(t.path(), n))) << n;
        want.erase(std::find(want.begin(), want.end(), n));
        EXPECT_EQ(listed(t.path()), want) << "after removing " << n;
    }
    EXPECT_EQ(*fs::read_file(t / "keep.jar"), "keep");
    // The same names as folders, made, walked and removed as a tree.
    auto deep = at(at(at(t.path(), "CON"), "nul.jar"), "saves. ");
    ASSERT_TRUE(fs::create_dirs(deep));
    ASSERT_TRUE(fs::write_atomic(at(deep, "Aux.png"), "png"));
    EXPECT_EQ(listed(at(t.path(), "CON")), std::vector<std::string>{"nul.jar"});
    ASSERT_TRUE(fs::remove_tree(at(t.path(), "CON")));
    EXPECT_EQ(listed(t.path()), std::vector<std::string>{"keep.jar"});
}

TEST(FsNames, PathsPastTheOldLengthLimitWork) {
    TempDir t;
    auto deep = t.path();
    while (fs::path_to_utf8(deep).size() < 300) deep /= std::string(50, 'd');
    ASSERT_TRUE(fs::create_dirs(deep));
    auto file = deep / "options.txt";
    ASSERT_GE(fs::path_to_utf8(file).size(), 300u);
    ASSERT_TRUE(fs::write_atomic(file, "long", ".txt.tmp"));
    EXPECT_EQ(*fs::read_file(file), "long");
    auto canonical = fs::canonical(file);
    ASSERT_TRUE(canonical) << canonical.error().to_string();
    EXPECT_TRUE(fs::is_within(t.path(), *canonical));
    ASSERT_TRUE(fs::remove_tree(t / std::string(50, 'd')));
    EXPECT_EQ(listed(t.path()), std::vector<std::string>{});
}

TEST(FsNames, SameNameAsTheFileSystemComparesNames) {
    struct Case {
        const char* a;
        const char* b;
        bool windows; // NTFS: regardless of case
        bool linux;   // byte for byte
    };
    for (const auto& c : {Case{"Twin.jar", "twin.jar", true, false}, Case{"mods/Twin.jar", "MODS/twin.JAR", true, false},
                          Case{"\xc3\x84rger.jar", "\xc3\xa4rger.jar", true, false}, // Ä and ä
                          Case{"keep.jar.", "keep.jar", false, false}, Case{"keep.jar ", "keep.jar", false, false},
                          Case{"CON", "con", true, false}, Case{"same", "same", true, true}}) {
        const bool want = pbtest::kWindows ? c.windows : c.linux;
        EXPECT_EQ(fs::same_name(c.a, c.b), want) << c.a << " / " << c.b;
        EXPECT_EQ(fs::name_key(c.a) == fs::name_key(c.b), want) << c.a << " / " << c.b;
    }
}

TEST(FsNames, WithinComparesWholeComponentsAsTheFileSystemDoes) {
    TempDir t;
    const auto root = t / "data";
    struct Case {
        std::string inside;
        bool windows, linux;
    };
    for (const auto& c : {Case{"data", true, true}, Case{"data/instances/a", true, true},
                          Case{std::string("data") + pbtest::kSeparator, true, true}, Case{"data2/x", false, false},
                          Case{"dat", false, false}, Case{"DATA/instances", true, false}, Case{"other", false, false}}) {
        EXPECT_EQ(fs::is_within(root, at(t.path(), c.inside)), pbtest::kWindows ? c.windows : c.linux) << c.inside;
    }
    // A root written with a trailing separator is the same folder.
    EXPECT_TRUE(fs::is_within(fs::path_from_utf8(fs::path_to_utf8(root) + pbtest::kSeparator), root / "x"));
}

// A relative path made absolute against the working folder by text alone:
// nothing trimmed, nothing resolved, nothing made. An absolute one stays.
TEST(FsAbsolute, JoinsTheWorkingFolderAndKeepsEveryName) {
    const auto cwd = std::filesystem::current_path();
    struct Case {
        std::string given, want; // want "": the working folder joined with `given`
    };
    std::vector<Case> cases = {{"rel/root", ""}, {"Data.", ""}, {"Data ", ""}};
    if (pbtest::kWindows) {
        cases.push_back({"rel\\root", ""});
        cases.push_back({"C:\\abs\\Data.", "C:\\abs\\Data."});
        cases.push_back({"\\\\server\\share\\x", "\\\\server\\share\\x"});
    } else {
        cases.push_back({"/abs/Data.", "/abs/Data."});
    }
    for (const auto& c : cases) {
        const auto got = fs::absolute(fs::path_from_utf8(c.given));
        const auto want = c.want.empty() ? cwd / fs::path_from_utf8(c.given) : fs::path_from_utf8(c.want);
        EXPECT_EQ(fs::path_to_utf8(got.lexically_normal().make_preferred()),
                  fs::path_to_utf8(want.lexically_normal().make_preferred()))
            << c.given;
        const auto last = fs::path_to_utf8(fs::path_from_utf8(c.given).filename());
        EXPECT_EQ(fs::path_to_utf8(got.filename()), last) << "[" << c.given << "]"; // "Data." stays "Data."
    }
    EXPECT_FALSE(fs::exists(cwd / "rel"));
    // Which names plain paths (Java's, the game's) reach as they are.
    for (const std::string name : {"Data.", "Data ", "Data. .", "a.."})
        EXPECT_EQ(fs::plain_paths_reach(name), !pbtest::kWindows) << "[" << name << "]";
    for (const std::string name : {"Data", ".hidden", "a.b", " lead"}) EXPECT_TRUE(fs::plain_paths_reach(name)) << name;
}

TEST(FsCanonical, ResolvesLinksAndSpellsEachNameAsOnDisk) {
    TempDir t;
    ASSERT_TRUE(fs::write_atomic(t / "real" / "shot.png", "png"));
    auto real = fs::canonical(t / "real" / "shot.png");
    ASSERT_TRUE(real) << real.error().to_string();
    EXPECT_TRUE(fs::is_within(t.path(), *real) || !fs::is_within(*fs::canonical(t.path()), *real));
    if (pbtest::kWindows) { // another case names the same file, spelled as on disk
        auto upper = fs::canonical(t / "REAL" / "SHOT.PNG");
        ASSERT_TRUE(upper) << upper.error().to_string();
        EXPECT_EQ(fs::path_to_utf8(*upper), fs::path_to_utf8(*real));
    }
    if (auto why = pbtest::link_folder(t / "real", t / "link")) GTEST_SKIP() << *why;
    auto through = fs::canonical(t / "link" / "shot.png");
    ASSERT_TRUE(through) << through.error().to_string();
    EXPECT_EQ(fs::path_to_utf8(*through), fs::path_to_utf8(*real));
    auto missing = fs::canonical(t / "real" / "gone.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing());
    EXPECT_EQ(missing.error().to_string(), pbtest::missing_file());
    pbtest::remove_folder_link(t / "link");
}

TEST(FsCreateDirs, MakesEveryMissingFolderAndSaysWhatIsInTheWay) {
    TempDir t;
    ASSERT_TRUE(fs::create_dirs(t / "a" / "b" / "c"));
    ASSERT_TRUE(fs::create_dirs(t / "a" / "b" / "c")); // already there
    ASSERT_TRUE(fs::create_dirs(fs::path_from_utf8(fs::path_to_utf8(t / "a" / "d") + pbtest::kSeparator)));
    EXPECT_EQ(listed(t / "a"), (std::vector<std::string>{"b", "d"}));
    ASSERT_TRUE(fs::write_atomic(t / "file", "x"));
    for (const auto& p : {t / "file", t / "file" / "sub"}) {
        auto st = fs::create_dirs(p);
        ASSERT_FALSE(st) << fs::path_to_utf8(p);
        EXPECT_EQ(st.error().to_string(), "Not a directory (os error 20)") << fs::path_to_utf8(p);
    }
}

TEST(FsLock, ADataFolderWrittenWithATrailingSeparatorIsLockedAsItself) {
    TempDir t;
    ASSERT_TRUE(fs::create_dirs(t / "Data"));
    auto spelled = fs::path_from_utf8(fs::path_to_utf8(t / "Data") + pbtest::kSeparator);
    auto first = fs::try_lock_exclusive(spelled);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->valid());
    for (const auto& other : {t / "Data", spelled}) {
        auto second = fs::try_lock_exclusive(other);
        ASSERT_TRUE(second) << second.error().to_string();
        EXPECT_FALSE(second->valid()) << fs::path_to_utf8(other); // held: refused at once
    }
}

TEST(SystemErrors, ReadAsWhatTheyAre) {
    // errno values (the program's own choices) read with the C library's text.
    for (int e : {EACCES, EISDIR, EINVAL, ENOTDIR}) {
        const std::string want = std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
        EXPECT_EQ(pb::Error::from_errno(e).to_string(), want);
        EXPECT_EQ(pb::Error::from_system(std::error_code(e, std::generic_category())).to_string(), want);
    }
    // The system's own codes read with the system's texts: on Windows code 32
    // is a file in use, never errno 32's "Broken pipe".
    struct Case {
        int linux_code;
        unsigned windows_code;
        bool missing;
    };
    for (const auto& c : {Case{ENOENT, 2, true}, Case{ENOENT, 3, true}, Case{EACCES, 5, false},
                          Case{EPIPE, 32, false}, Case{EEXIST, 183, false}, Case{ENOTEMPTY, 145, false}}) {
        const int code = pbtest::kWindows ? static_cast<int>(c.windows_code) : c.linux_code;
        const std::string want = pbtest::os_error(c.linux_code, c.windows_code);
        EXPECT_EQ(pb::Error::from_os(code).to_string(), want);
        auto e = pb::Error::from_system(std::error_code(code, std::system_category()));
        EXPECT_EQ(e.to_string(), want);
        EXPECT_EQ(e.missing(), c.missing) << want;
    }
    // What the file layer answers: a missing file, and a name the system
    // refuses (on Windows "Invalid name", never "No such file").
    TempDir t;
    EXPECT_EQ(fs::probe(t / "missing").error().to_string(), pbtest::missing_file());
    EXPECT_EQ(fs::probe(t / "no" / "missing").error().to_string(), pbtest::missing_folder());
    if (pbtest::kWindows) {
        auto bad = fs::create_file(t / "a|b", 0644, false);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().to_string(), pbtest::os_error(0, 123));
    }
}

TEST(FsRemoveTree, ALinkToAFolderGoesItselfNeverWhatItPointsAt) {
    TempDir t;
    ASSERT_TRUE(fs::write_atomic(t / "outside" / "keep.txt", "keep"));
    ASSERT_TRUE(fs::write_atomic(t / "root" / "own.txt", "own"));
    if (auto why = pbtest::link_folder(t / "outside", t / "root" / "link")) GTEST_SKIP() << *why;
    ASSERT_EQ(fs::kind_of(t / "root" / "link"), fs::Kind::Link);
    auto moved = fs::rename(t / "root" / "link", t / "root" / "moved");
    auto removed = fs::remove_tree(t / "root");
    EXPECT_EQ(listed(t / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(*fs::read_file(t / "outside" / "keep.txt"), "keep");
    if (pbtest::under_wine()) {
        // Wine would move or remove what the Unix link points at: the link
        // itself is refused and stays, alone.
        EXPECT_TRUE(moved);
        ASSERT_FALSE(removed);
        EXPECT_EQ(listed(t / "root"), std::vector<std::string>{"link"});
        pbtest::remove_folder_link(t / "root" / "link");
    } else {
        EXPECT_FALSE(moved) << moved.message();
        EXPECT_TRUE(removed) << removed.error().to_string();
        EXPECT_FALSE(fs::exists(t / "root", fs::Follow::No));
    }
}
