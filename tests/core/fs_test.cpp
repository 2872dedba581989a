/*
 * Checks the file layer's whole-file reads and atomic saves on their failure paths: a save cut
 * short by the process's file-size limit, reads of FIFOs and folders, and several threads saving
 * one file at once. In each case the target must hold either its old content or one full new
 * content. No temporary file may be left beside it, which pbtest::names_in checks by listing the
 * folder. The FIFO cases pass only if a read refuses a file that is not regular rather than
 * opening it and waiting for a writer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "core/fs.hpp"
#include "support/testing.hpp"

using pbtest::TempDir;

namespace {

#ifndef _WIN32
// Lowers this process's file-size limit while it lives, with SIGXFSZ ignored,
// so a write past the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    // Only the soft limit is lowered; the hard limit is kept from saved_, so the soft limit can be
    // raised back later. SIGXFSZ is ignored before the lower limit takes effect, since its default
    // action ends the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        // set_ records whether the lower limit took, so callers check set() before counting on a
        // write to fail.
        set_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    // Restores the saved limit and the earlier SIGXFSZ handler in every case, also when setrlimit
    // failed.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // Not copyable, so the limit and the handler are restored once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool set_ = false;
};
#endif


} // namespace

TEST(WriteAtomic, AFailedWriteLeavesOnlyTheTargetAndTheNextSaveSucceeds) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit of a process to make a write fail";
#else
    TempDir dir;
    auto target = dir / "settings.json";
    ASSERT_TRUE(pb::fs::write_atomic(target, "{\"old\":true}"));
    const std::string big(8192, 'x');
    {
        // 1024 bytes is well under the 8192-byte content, so the save fails partway; the limit is
        // lifted again when this block ends.
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.set());
        auto st = pb::fs::write_atomic(target, big);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().to_string(), "File too large (os error 27)");
    }
    // Only the target remains: the failed save removed its temporary file and left the old content
    // in place.
    EXPECT_EQ(pbtest::names_in(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(pbtest::read_file(target), "{\"old\":true}");

    // With the limit restored, the same save succeeds and again leaves no temporary file.
    ASSERT_TRUE(pb::fs::write_atomic(target, big));
    EXPECT_EQ(pbtest::names_in(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(pbtest::read_file(target), big);
#endif
}

TEST(ReadFile, ReadsRegularFilesAndRefusesFifosAndFoldersWithoutBlocking) {
    TempDir dir;
    pbtest::write_file(dir / "a.json", "{\"x\":1}");
    const bool fifo = pbtest::make_fifo(dir / "fifo");
    std::filesystem::create_directory(dir / "folder");

    auto ok = pb::fs::read_file(dir / "a.json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "{\"x\":1}");
    struct Case { const char* name; const char* error; };
    for (const auto& c : {Case{"fifo", "not a regular file"}, Case{"folder", "Is a directory (os error 21)"}}) {
        // Skips the FIFO case where the system cannot make one; the name is compared as a
        // std::string, not as a pointer.
        if (!fifo && c.name == std::string("fifo")) continue;
        auto r = pb::fs::read_file(dir / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
    EXPECT_EQ(pb::fs::read_file(dir / "missing").error().to_string(), pbtest::missing_file());
}

TEST(ReadFile, AFifoInPlaceOfAnInstanceRecordDoesNotHoldTheListing) {
    TempDir home;
    std::filesystem::create_directories(home / "instances/z");
    if (!pbtest::make_fifo(home / "instances/z/instance.json")) GTEST_SKIP() << "no FIFO files on this system";
    // An instance folder whose record is a FIFO must not stall the listing; the reply is an empty
    // list, so that instance is left out.
    auto reply = pbtest::call_cmd({home.path()}, "list_instances");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"], pb::Json::array());
}

// Saves of one file from several threads at once (writers without a lock of
// their own, such as a loader profile two installs write): each has its own
// temporary file, so every save succeeds and the file is one of them, whole.
TEST(WriteAtomic, ConcurrentSavesOfOneFileAllSucceed) {
    TempDir dir;
    auto target = dir / "profile.json";
    const int threads = 4, saves = 20;
    std::vector<std::string> contents;
    // Each thread writes 64 KiB of its own letter, so a file mixing two saves would match none of
    // them.
    for (int t = 0; t < threads; ++t) contents.push_back(std::string(64 * 1024, static_cast<char>('a' + t)));
    std::atomic<int> failed{0};
    std::string first_error;
    std::mutex m;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < saves; ++i)
                if (auto st = pb::fs::write_atomic(target, contents[t]); !st) {
                    std::lock_guard g(m);
                    // Only the first error's text is kept, under the mutex, so the report shows
                    // one failure.
                    if (failed++ == 0) first_error = st.error().to_string();
                }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failed.load(), 0) << first_error;
    // The file must equal one thread's content in full.
    EXPECT_NE(std::find(contents.begin(), contents.end(), pbtest::read_file(target)), contents.end());
    // None of the 80 saves left a temporary file behind.
    EXPECT_EQ(pbtest::names_in(dir.path()), std::vector<std::string>{"profile.json"});
}
