// The import's file steps on their own: collecting, the parallel copy with
// links and special files swapped in after the scan, and the summary lines.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "importer/importer.hpp"
#include "progress/progress.hpp"
#include "support/testing.hpp"

namespace im = pb::importer;
namespace fs = std::filesystem;
using pbtest::TempDir;

namespace {

// Reduces a collected list to its relative paths and sorts them, so the comparison does not depend
// on the order in which the tree was walked.
std::vector<std::string> rels(const im::FileList& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.rel);
    std::sort(out.begin(), out.end());
    return out;
}

// Opens the source folder used by the collecting and copying calls; a failed open is recorded as a
// test failure through EXPECT_TRUE.
im::SourceFolder open_source(const fs::path& p) {
    auto s = im::SourceFolder::open(p);
    EXPECT_TRUE(s.ok());
    return std::move(*s);
}

} // namespace

// Counts inside 2 to 12 pass through unchanged, 1 is raised to 2 and 32 is lowered to 12, while 0
// gives 4 rather than the lower bound, so an unknown processor count is its own case.
TEST(ImportCopy, ThreadCountFollowsTheProcessorsWithinTwoToTwelve) {
    struct Case {
        uint64_t cpus;
        unsigned threads;
    };
    for (auto c : {Case{0, 4}, Case{1, 2}, Case{2, 2}, Case{8, 8}, Case{12, 12}, Case{32, 12}})
        EXPECT_EQ(im::copy_thread_count(c.cpus), c.threads) << c.cpus;
}

// Trailing zeros after the point are dropped (1500ms gives "1.5s", 2s gives "2s"), the unit is the
// largest one the value reaches, and every remaining digit is kept, so 1'000'000'001ns gives
// "1.000000001s".
TEST(ImportCopy, ElapsedTimeReadsAsDecimalWithItsUnit) {
    using namespace std::chrono;
    struct Case {
        nanoseconds d;
        const char* text;
    };
    for (auto c : {Case{1500ms, "1.5s"}, Case{2s, "2s"}, Case{nanoseconds(840'250'000), "840.25ms"},
                   Case{nanoseconds(1'000'000'001), "1.000000001s"}, Case{12us, "12µs"},
                   Case{nanoseconds(12'345), "12.345µs"}, Case{7ns, "7ns"}, Case{0ns, "0ns"}})
        EXPECT_EQ(im::format_elapsed(c.d), c.text);
}

TEST(ImportCopy, CollectingKeepsRegularFilesOnlyAndNeverOverwrites) {
    TempDir src, dst, outside;
    pbtest::write_file(src / "saves/W/level.dat", "nbt");
    pbtest::write_file(src / "saves/W/session.lock", "lock");
    pbtest::write_file(src / "saves/W/LOGS/a.txt", "left out");
    pbtest::write_file(src / "saves/W/region/r.0.0.mca", "region");
    pbtest::write_file(src / "saves/W/already.txt", "source");
    // The destination already holds already.txt, so that source file is left out of the list
    // instead of being queued to overwrite it.
    pbtest::write_file(dst / "saves/W/already.txt", "the new instance's own");
    pbtest::write_file(outside / "x", "outside");
    // Links where they can be made (not under Wine 8), a FIFO where there are FIFOs.
    if (!pbtest::no_symlinks()) {
        fs::create_symlink(outside / "x", src / "saves/W/link");
        fs::create_directory_symlink(outside.path(), src / "saves/W/dirlink");
        // A category root that is itself a link must contribute nothing, not the files it points
        // to.
        fs::create_symlink(outside.path(), src / "linked-top");
    }
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((src / "saves/W/fifo").c_str(), 0644), 0);
#endif

    auto s = open_source(src.path());
    im::FileList files;
    im::collect_files(s, "saves", dst / "saves", files);
    im::collect_files(s, "linked-top", dst / "linked-top", files);
    // A category missing from the source adds nothing and does not stop the other categories.
    im::collect_files(s, "missing", dst / "missing", files);
    // Only level.dat and the region file remain: session.lock, the LOGS folder, the file already
    // at the destination, the links and the FIFO are all left out.
    EXPECT_EQ(rels(files), (std::vector<std::string>{"saves/W/level.dat", "saves/W/region/r.0.0.mca"}));
    // The rel of each entry starts with its category name, so joining the destination root with
    // rel gives the same path as the category's destination folder plus the rest.
    for (const auto& f : files) EXPECT_EQ(f.dest, dst / f.rel);
}

// The list is made, then the tree changes under it: links and a FIFO take the
// place of listed files and folders. None is followed or blocks; each counts
// as a failed file, and the rest is copied.
TEST(ImportCopy, LinksAndSpecialFilesSwappedInAfterTheScanAreNotFollowed) {
#ifdef _WIN32
    // Windows has no FIFO, and Wine 8 makes no link; the Windows file layer's
    // refusal of reparse points has its own test (tests/platform/windows).
    GTEST_SKIP() << "FIFOs and links are POSIX-only here";
#else
    TempDir src, dst, outside;
    pbtest::write_file(outside / "secret", "outside");
    pbtest::write_file(outside / "dir/b.jar", "outside");
    for (auto n : {"mods/a.jar", "mods/sub/b.jar", "mods/c.jar", "mods/ok.jar"}) pbtest::write_file(src / n, n);
    auto s = open_source(src.path());
    im::FileList files;
    im::collect_files(s, "mods", dst / "mods", files);
    // The list is fixed here with four regular files; the swaps below happen after it.
    ASSERT_EQ(files.size(), 4u);

    fs::remove(src / "mods/a.jar");
    fs::create_symlink(outside / "secret", src / "mods/a.jar");
    fs::remove_all(src / "mods/sub");
    fs::create_directory_symlink(outside / "dir", src / "mods/sub");
    fs::remove(src / "mods/c.jar");
    ASSERT_EQ(::mkfifo((src / "mods/c.jar").c_str(), 0644), 0);

    // One thread and three threads are both run. Removing the destination mods folder each round
    // makes sure ok.jar is copied anew rather than left over from the previous round.
    for (unsigned threads : {1u, 3u}) {
        fs::remove_all(dst.path() / "mods");
        pb::Progress progress(nullptr, "import", "test");
        auto r = im::copy_parallel(s, files, progress, threads);
        progress.finish();
        EXPECT_EQ(r.copied, 1u);
        ASSERT_EQ(r.errors.size(), 3u);
        // Workers finish in any order, so the errors are sorted before they are compared by
        // position.
        std::sort(r.errors.begin(), r.errors.end());
        // The link left at a.jar is refused when it is opened, and the error is reported as "path:
        // message (os error N)" with the system's loop error.
        EXPECT_EQ(r.errors[0], (src / "mods/a.jar").string() + ": Too many levels of symbolic links (os error 40)");
        // The FIFO gets its own message rather than being read; opening a FIFO to read it would
        // wait for a writer.
        EXPECT_EQ(r.errors[1], (src / "mods/c.jar").string() + ": not a regular file");
        // Only the path and the ": " after it are checked here; the message that follows is not
        // fixed by this test.
        EXPECT_EQ(r.errors[2].rfind((src / "mods/sub/b.jar").string() + ": ", 0), 0u) << r.errors[2];
        // Failed files count toward progress too, so done reaches the full list size of four.
        EXPECT_EQ(progress.done(), 4u);
        EXPECT_EQ(pbtest::read_file(dst / "mods/ok.jar"), "mods/ok.jar");
        EXPECT_FALSE(fs::exists(dst / "mods/a.jar"));
        EXPECT_FALSE(fs::exists(dst / "mods/sub/b.jar"));
    }
#endif
}

TEST(ImportCopy, BothWaysOfOpeningRefuseEveryLinkOnThePath) {
    TempDir src, outside;
    pbtest::write_file(src / "a/b/file", "inside");
    pbtest::write_file(outside / "file", "outside");
    if (auto why = pbtest::no_symlinks()) GTEST_SKIP() << *why;
    fs::create_directory_symlink(outside.path(), src / "a/link");
    fs::create_symlink(outside / "file", src / "a/b/flink");
    auto s = open_source(src.path());
    // Both opening functions get the same paths: a link in a middle folder, a link as the last
    // part, and a name that does not exist.
    for (auto open : {&im::open_beneath, &im::open_beneath_by_parts}) {
        pb::fs::Fd file(open(s.fd(), "a/b/file"));
        ASSERT_TRUE(file.valid());
        for (auto rel : {"a/link/file", "a/b/flink", "a/missing"}) {
            // errno is cleared first, so a nonzero value afterwards comes from the refused open.
            errno = 0;
            pb::fs::Fd refused(open(s.fd(), rel));
            EXPECT_FALSE(refused.valid()) << rel;
            EXPECT_NE(errno, 0) << rel;
        }
    }
}

TEST(ImportCopy, ThirtyFailuresPrintTwentySkippedLines) {
    TempDir src, dst;
    auto s = open_source(src.path());
    im::FileList files;
    // None of the 30 names exists in the source, so every copy fails.
    for (int i = 0; i < 30; ++i) files.push_back({"gone" + std::to_string(i), dst / ("gone" + std::to_string(i))});
    pb::Progress progress(nullptr, "import", "test");
    auto r = im::copy_parallel(s, files, progress);
    progress.finish();
    EXPECT_EQ(r.copied, 0u);
    EXPECT_EQ(r.errors.size(), 30u);
    auto text = im::summary_text(r, files.size(), std::chrono::milliseconds(3));
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // There is one "copied" line, then the first twenty errors in the order of r.errors; the other
    // ten are not printed.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "[import] copied 0/30 files in 3ms");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "[import] skipped " + r.errors[i - 1]);
        // Each skipped line carries the platform's missing-file message after the path.
        EXPECT_NE(lines[i].find(": " + pbtest::missing_file()), std::string::npos) << lines[i];
    }
}
