// The Windows half of the file layer under Wine: wide-character and long
// paths, replacing files by rename, the lock, and links never followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <fstream>

#include <windows.h>

#include "../../platform/windows/test_support.hpp"
#include "core/fs.hpp"

namespace fs = pb::fs;
using pb::test_win::TempDir;

namespace {

// Builds a path from UTF-8 text, so the tests can give their non-ASCII names as u8 literals.
std::filesystem::path u8(const char8_t* s) { return std::filesystem::path(std::u8string(s)); }

// Reads a file through the file layer; on failure it records the failure with the path's length
// and returns empty text, so the comparison that follows fails too.
std::string slurp(const std::filesystem::path& p) {
    auto text = fs::read_file(p);
    EXPECT_TRUE(text) << p.wstring().size();
    return text ? *text : std::string();
}

} // namespace

TEST(WindowsFs, NonAsciiAndLongPathsRoundTrip) {
    TempDir t(L"fs-names");
    auto dir = t.path() / u8(u8"Instanz \u00e9t\u00e9 \u65e5\u672c");
    auto deep = dir;
    while (deep.native().size() < 320) deep /= std::wstring(40, L'd'); // past the old 260-character limit
    // The file sits more than 320 characters deep, under a folder name with accented and CJK
    // letters.
    ASSERT_TRUE(fs::write_atomic(deep / u8(u8"r\u00e9glages.json"), "{}"));
    EXPECT_EQ(slurp(deep / u8(u8"r\u00e9glages.json")), "{}");
    auto listed = fs::list_dir(deep);
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 1u);
    // Listed names come back as UTF-8, equal to the bytes of the name given.
    EXPECT_EQ((*listed)[0].name, std::string(reinterpret_cast<const char*>(u8"r\u00e9glages.json")));
    EXPECT_EQ((*listed)[0].kind, fs::Kind::File);
    // Removing the top folder takes the whole long branch with it.
    auto removed = fs::remove_tree(dir);
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_FALSE(fs::exists(dir));
    auto missing = fs::probe(dir);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing());
    // Code 2 is the system's missing-file code, read here as missing.
    EXPECT_NE(missing.error().to_string().find("(os error 2)"), std::string::npos) << missing.error().to_string();
}

TEST(WindowsFs, EveryPathTakesTheOneLongForm) {
    // GetCurrentDirectoryW returns the length without the terminating null, which the resize
    // keeps. A drive root ends in a separator, which is dropped so the joined forms below have
    // just one.
    std::wstring cwd(MAX_PATH + 1, L'\0');
    cwd.resize(::GetCurrentDirectoryW(MAX_PATH + 1, cwd.data()));
    if (cwd.back() == L'\\') cwd.pop_back();
    struct Case {
        std::wstring given, form;
    };
    for (const auto& c : {
             Case{L"C:\\Data\\", L"\\\\?\\C:\\Data"},
             Case{L"C:/Data//instances/./a/../b", L"\\\\?\\C:\\Data\\instances\\b"},
             Case{L"C:\\", L"\\\\?\\C:\\"},
             Case{L"C:\\..\\x", L"\\\\?\\C:\\x"},
             Case{L"C:\\mods\\keep.jar.", L"\\\\?\\C:\\mods\\keep.jar."},
             Case{L"C:\\mods\\keep.jar ", L"\\\\?\\C:\\mods\\keep.jar "},
             Case{L"C:\\instances\\CON", L"\\\\?\\C:\\instances\\CON"},
             Case{L"\\\\server\\share\\Data\\", L"\\\\?\\UNC\\server\\share\\Data"},
             Case{L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
             Case{L"\\\\?\\C:\\Data\\", L"\\\\?\\C:\\Data"},
             Case{L"\\\\.\\C:\\Data", L"\\\\?\\C:\\Data"},
             Case{L"rel\\nul.jar", L"\\\\?\\" + cwd + L"\\rel\\nul.jar"},
             Case{L"\\top", L"\\\\?\\" + cwd.substr(0, 2) + L"\\top"},
         }) {
        EXPECT_EQ(fs::system_form(c.given).native(), c.form) << fs::path_to_utf8(c.given);
    }
}

TEST(WindowsFs, AFileHeldWithoutDeleteSharingIsNotReplacedAndSaysSo) {
    TempDir t(L"fs-held");
    auto jar = t.path() / "library.jar";
    ASSERT_TRUE(fs::write_atomic(jar, "old", ".tmp"));
    // Java opens the jars a game reads so: nobody may rename or remove them
    // while it runs, so they cannot be moved aside either.
    HANDLE game = ::CreateFileW(jar.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    // Read and write sharing without delete sharing: while this handle is open the file cannot be
    // renamed over or moved aside.
    ASSERT_NE(game, INVALID_HANDLE_VALUE);
    auto replaced = fs::write_atomic(jar, "new", ".tmp");
    ::CloseHandle(game);
    // The handle is closed before any assert, so a failure does not leave the file held for the
    // cleanup that follows.
    ASSERT_FALSE(replaced);
    const std::string text = replaced.error().to_string();
    // Either code 32 (in use) or code 5 (access denied) counts as a refusal.
    const bool in_use = text.find("(os error 32)") != std::string::npos || text.find("(os error 5)") != std::string::npos;
    EXPECT_TRUE(in_use) << text;
    // The old content stays, and the listing below shows no temporary file was left.
    EXPECT_EQ(slurp(jar), "old");
    std::vector<std::string> names;
    auto entries = fs::list_dir(t.path());
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"library.jar"}); // nothing half-done beside it
    ASSERT_TRUE(fs::write_atomic(jar, "new", ".tmp")); // once the game has ended
    EXPECT_EQ(slurp(jar), "new");
}

TEST(WindowsFs, ARenameReplacesAFileThatIsOpenLikeARunningProgram) {
    TempDir t(L"fs-replace");
    auto target = t.path() / "pebblehorn.exe";
    ASSERT_TRUE(fs::write_atomic(target, "old", ".tmp"));
    // A running program's file is open with delete sharing: it cannot be
    // written over, but it can be renamed over.
    HANDLE running = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    // This handle allows delete sharing, so a rename over the file succeeds, although writing over
    // it in place does not.
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    // PartFile writes to its own path beside the target; commit renames it over the target.
    fs::PartFile part(target);
    ASSERT_TRUE(part.open());
    ASSERT_TRUE(part.write("new"));
    auto committed = part.commit();
    ::CloseHandle(running);
    // Checked only after the handle is closed, so a failure does not leave the file held.
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_EQ(slurp(target), "new");
    // After commit, the part file's own name is gone.
    EXPECT_FALSE(fs::exists(part.path()));
}

TEST(WindowsFs, AReaderHoldingAFileMakesNoOtherReaderFindItsNameEmpty) {
    TempDir t(L"fs-readers");
    auto target = t.path() / "version.json";
    ASSERT_TRUE(fs::write_atomic(target, "0"));
    // One reader holds the file for a moment while it is replaced; another
    // keeps looking it up the whole time and must always find it.
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0}, missing{0};
    // Looks the name up without pause while the main thread replaces the file; every failed lookup
    // counts as missing.
    std::thread looker([&] {
        while (!done) {
            ++lookups;
            if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) ++missing;
        }
    });
    for (int i = 1; i <= 15; ++i) {
        // Full sharing, like a reader that lets others replace the file while it reads.
        HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        // The reader closes its handle 50 ms later, while write_atomic may still be replacing the
        // file.
        std::thread reader([held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::CloseHandle(held);
        });
        auto written = fs::write_atomic(target, std::to_string(i));
        reader.join();
        EXPECT_TRUE(written) << written.error().to_string();
    }
    done = true;
    looker.join();
    EXPECT_GT(lookups.load(), 0);
    // In all 15 replacements, not one lookup found the name absent.
    EXPECT_EQ(missing.load(), 0) << "of " << lookups.load() << " lookups";
    // The last save wins.
    EXPECT_EQ(slurp(target), "15");
}

TEST(WindowsFs, TheCopiesAReplaceMovedAsideGoOnceNothingHoldsThem) {
    TempDir t(L"fs-replaced");
    auto target = t.path() / "pebblehorn.exe";
    // The target, copies named target.old-<n>-<n> (one of them in another letter case), and names
    // that differ in prefix or in form.
    const char* names[] = {"pebblehorn.exe", "pebblehorn.exe.old-12-0", "Pebblehorn.EXE.old-13-4", "pebblehorn.exe.old-14-1",
                           "pebblehorn.exe.old-x", "pebblehorn.exe.old-1-", "other.exe.old-12-0", "pebblehorn.exe.bad-1700000000"};
    for (const char* n : names) ASSERT_TRUE(fs::write_atomic(t.path() / n, n, ".tmp"));
    // A program still running from its moved-aside copy holds it without delete sharing.
    HANDLE running = ::CreateFileW((t.path() / "pebblehorn.exe.old-14-1").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    // The first call removes each well-formed moved-aside copy of the target, whatever the letter
    // case. It leaves the held copy, the malformed old-x and old-1-, the other program's copy and
    // the .bad- file.
    fs::remove_replaced_copies(target);
    auto left = [&] {
        std::vector<std::string> out;
        auto listed = fs::list_dir(t.path());
        for (const auto& e : listed.value()) out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(left(), (std::vector<std::string>{"other.exe.old-12-0", "pebblehorn.exe", "pebblehorn.exe.bad-1700000000",
                                                "pebblehorn.exe.old-1-", "pebblehorn.exe.old-14-1", "pebblehorn.exe.old-x"}));
    ::CloseHandle(running);
    // With the handle closed, a second call removes the copy that was held.
    fs::remove_replaced_copies(target);
    EXPECT_EQ(left(), (std::vector<std::string>{"other.exe.old-12-0", "pebblehorn.exe", "pebblehorn.exe.bad-1700000000",
                                                "pebblehorn.exe.old-1-", "pebblehorn.exe.old-x"}));
    // The target itself is never touched.
    EXPECT_EQ(slurp(target), "pebblehorn.exe");
}

TEST(WindowsFs, StagingFolderIsPlacedOverAnEmptyOneAndRemovedWhenDropped) {
    TempDir t(L"fs-staging");
    std::filesystem::path left;
    {
        // Makes the staging folder under tmp with the given prefix; s->dir() is its path.
        auto s = fs::Staging::make(t.path() / "tmp", ".staging-");
        ASSERT_TRUE(s) << s.error().to_string();
        left = s->dir();
        ASSERT_TRUE(fs::write_atomic(left / "a.txt", "a"));
    }
    // Dropping the Staging at the end of the block removed its folder and the file inside it.
    EXPECT_FALSE(fs::exists(left));
    auto s = fs::Staging::make(t.path() / "tmp", ".staging-");
    ASSERT_TRUE(s);
    ASSERT_TRUE(fs::write_atomic(s->dir() / "a.txt", "a"));
    std::filesystem::create_directories(t.path() / "placed");
    // Placing over an existing empty folder succeeds, and the staged file ends up inside it.
    auto placed = s->place(t.path() / "placed");
    ASSERT_TRUE(placed) << placed.error().to_string();
    EXPECT_EQ(slurp(t.path() / "placed" / "a.txt"), "a");
}

TEST(WindowsFs, TheFolderLockHasOneHolder) {
    TempDir t(L"fs-lock");
    auto first = fs::try_lock_exclusive(t.path());
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(first->valid());
    auto second = fs::try_lock_exclusive(t.path());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->valid()); // held elsewhere: refused at once
    // Releasing the first lock lets the next attempt take it.
    first->reset();
    auto third = fs::try_lock_exclusive(t.path());
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->valid());
}

TEST(WindowsFs, LinksAreSeenAsLinksAndNeverEntered) {
    TempDir t(L"fs-links");
    std::filesystem::create_directories(t.path() / "outside");
    ASSERT_TRUE(fs::write_atomic(t.path() / "outside" / "keep.txt", "keep"));
    std::filesystem::create_directories(t.path() / "root");
    auto link = t.path() / "root" / "link";
    if (!::CreateSymbolicLinkW(link.c_str(), (t.path() / "outside").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no symbolic links here (error " << ::GetLastError() << ")";
    // Wine 8 answers success but makes nothing that its own calls can open.
    if (::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "the link made cannot be read";
    // Probed without following, the link reads as a link, not as the folder it points at.
    auto info = fs::probe(link, fs::Follow::No);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->kind, fs::Kind::Link);
    // Opening the link as a folder is refused when links are not followed.
    EXPECT_FALSE(fs::Dir::open(link, fs::Follow::No));
    auto root = fs::Dir::open(t.path() / "root");
    ASSERT_TRUE(root);
    // From the opened parent, neither the link as a folder nor a file reached through it opens.
    EXPECT_FALSE(root->open_dir("link"));
    EXPECT_FALSE(root->open_regular_beneath("link/keep.txt"));
    auto listed = root->list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // Listed, the one entry is reported as a link.
    EXPECT_EQ((*listed)[0].kind, fs::Kind::Link);
    // Removing the tree removes the link itself.
    ASSERT_TRUE(fs::remove_tree(t.path() / "root"));
    EXPECT_EQ(slurp(t.path() / "outside" / "keep.txt"), "keep"); // what the link pointed at stays
}
