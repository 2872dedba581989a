// Verified downloads against the loopback HTTPS server: attempts and pauses,
// size and hash checks, partial files, present-file checks and batches.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/fs.hpp"
#include "net/digest.hpp"
#include "net/net.hpp"
#include "progress/progress.hpp"
#include "support/heap_watch.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

using namespace pbtest;
namespace net = pb::net;
using std::chrono::milliseconds;

namespace {

// Upper-cases a hex digest to show that hashes are compared regardless of case. The cast to
// unsigned char keeps toupper from getting a negative value.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Collects every event payload so that tests can count what a Progress reporter emitted.
class Events : public pb::events::EventSink {
public:
    void emit(std::string_view, const pb::Json& payload) override {
        // The mutex lets emit and all() be called from different threads; all() returns a copy
        // taken under the lock.
        std::lock_guard g(m);
        list.push_back(payload);
    }
    std::vector<pb::Json> all() {
        std::lock_guard g(m);
        return list;
    }
    std::mutex m;
    std::vector<pb::Json> list;
};

class Downloads : public ::testing::Test {
protected:
    // Points the client at this fixture's loopback server; tests that change the stall settings
    // reset routing themselves.
    void SetUp() override { net::set_test_routing(server.routing()); }
    // The download limit is process-wide, so tests that lower it would otherwise leak their value
    // into later tests.
    void TearDown() override { net::set_download_limit(16); }

    // Serves body at /<name> and returns a job for it into the temp folder.
    net::DownloadJob job(const std::string& name, const std::string& body) {
        server.serve("/" + name, body);
        // The destination lies under lib/ in the temp folder, so each download also has to create
        // that folder.
        return net::DownloadJob("https://libraries.minecraft.net/" + name, dir / ("lib/" + name));
    }
    // The partial file sits beside the destination with ".part" added; several tests check that
    // none is left behind.
    fs::path part_of(const fs::path& p) { return fs::path(p.string() + ".part"); }

    HttpsServer server;
    TempDir dir;
};

// Sixteen bytes, which is the "expected 16" of the size mismatch case.
const std::string kBody = "0123456789abcdef";

} // namespace

TEST_F(Downloads, NonHttpsIsRefusedAtOnce) {
    for (std::string url : {"http://libraries.minecraft.net/a.jar", "HTTPS://libraries.minecraft.net/a.jar",
                            "ftp://libraries.minecraft.net/a.jar"}) {
        auto start = std::chrono::steady_clock::now();
        auto st = net::download(net::DownloadJob(url, dir / "a.jar"));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().to_string(), "refusing non-HTTPS download: " + url);
        // Under 300 ms, so no attempt pause (the first is about 400 ms) ran before the refusal.
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(300));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "a.jar"));
}

TEST_F(Downloads, VerifiedFileLandsWithNoPartLeft) {
    auto j = job("a.jar", kBody);
    j.size = kBody.size();
    j.with_sha1(upper(pbtest::sha1_of(kBody))).with_sha512(pbtest::sha512_of(kBody));
    // An existing destination is replaced, and an upper-case SHA-1 still verifies.
    write_file(j.dest, "old content");
    auto st = net::download(j);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(read_file(j.dest), kBody);
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
}

TEST_F(Downloads, ALinkInPlaceOfThePartialFileIsNotWrittenThrough) {
    auto j = job("a.jar", kBody);
    fs::path outside = dir / "outside.txt";
    write_file(outside, "keep me");
    fs::create_directories(fs::path(j.dest).parent_path());
    std::error_code ec;
    // A link to an outside file is placed where the partial file will go; the download must
    // replace it instead of writing through it, and the outside file keeps its text.
    fs::create_symlink(outside, part_of(j.dest), ec);
    // Wine 8: "cannot create symlink: Function not implemented".
    if (ec) GTEST_SKIP() << "no symbolic links can be made here: " << ec.message();
    auto st = net::download(j);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(read_file(j.dest), kBody);
    EXPECT_FALSE(fs::is_symlink(j.dest));
    EXPECT_EQ(read_file(outside), "keep me");
}

TEST_F(Downloads, EmptyHashesCountAsAbsent) {
    auto j = job("a.jar", kBody);
    // An empty hash counts as no hash whether it is passed to with_sha1, with_sha512 or assigned
    // to the field directly, so downloading and verifying with file_ok both pass.
    j.with_sha1("").with_sha512(std::optional<std::string>(""));
    EXPECT_FALSE(j.sha1);
    EXPECT_FALSE(j.sha512);
    j.with_sha1(std::nullopt);
    EXPECT_FALSE(j.sha1);
    j.sha1 = ""; // set directly, the empty text is still no hash
    ASSERT_TRUE(net::download(j));
    EXPECT_TRUE(net::file_ok(j, true));
}

TEST_F(Downloads, ThreeAttemptsWithGrowingPauses) {
    auto j = job("busy.jar", kBody);
    server.fault("/busy.jar", Fault::status(503));
    auto start = std::chrono::steady_clock::now();
    auto st = net::download(j);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st);
    // After the third attempt the error names only the last status, and no partial file remains.
    EXPECT_EQ(st.error().to_string(), "downloading " + j.url + ": HTTP 503 Service Unavailable");
    EXPECT_EQ(server.count("/busy.jar"), 3u);
    EXPECT_GE(elapsed, milliseconds(2350)); // 400 + 800 + 1200 ms
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
}

TEST_F(Downloads, ALaterAttemptCanSucceed) {
    auto j = job("flaky.jar", kBody);
    // times(1) fails only the first request, so the second attempt succeeds after the first pause
    // (390 ms allows 10 ms of slack below 400).
    server.fault("/flaky.jar", Fault::status(500).times(1));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(net::download(j));
    EXPECT_EQ(server.count("/flaky.jar"), 2u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(390));
    EXPECT_EQ(read_file(j.dest), kBody);
}

// Each case says which checks the job carries and the failure text expected after "downloading
// <url>: ".
struct MismatchCase {
    const char* name;
    Fault fault;
    bool size, sha1, sha512;
    std::string message;
};

class Mismatch : public Downloads, public ::testing::WithParamInterface<MismatchCase> {};

// A failed check removes the partial file and keeps the file already there.
TEST_P(Mismatch, RemovesThePartialFile) {
    const auto& c = GetParam();
    auto j = job("m.jar", kBody);
    // ShortBody sends 15 of the 16 bytes, and its size check reports that before any hash.
    // WrongSha1 sets all three checks, yet the failure names SHA-1 rather than SHA-512.
    if (c.size) j.size = kBody.size();
    if (c.sha1) j.with_sha1(pbtest::sha1_of(kBody));
    if (c.sha512) j.with_sha512(pbtest::sha512_of(kBody));
    server.fault("/m.jar", c.fault);
    write_file(j.dest, "previous");
    auto st = net::download(j);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "downloading " + j.url + ": " + c.message);
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
    // The file that was there before the failed download keeps its content.
    EXPECT_EQ(read_file(j.dest), "previous");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Mismatch,
    ::testing::Values(MismatchCase{"ShortBody", Fault::short_body(), true, true, false, "size mismatch: expected 16, got 15"},
                      MismatchCase{"WrongSha1", Fault::wrong_bytes(), true, true, true, "SHA-1 mismatch"},
                      MismatchCase{"WrongSha512", Fault::wrong_bytes(), false, false, true, "SHA-512 mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, ABodyPastTheKnownSizeStopsTheTransfer) {
    // An 8 MiB body against a declared size of 5 must be stopped while it is still arriving, so
    // the reported byte count stays below 8 MiB.
    auto j = job("big.jar", std::string(8 << 20, 'x'));
    j.size = 5;
    auto st = net::download(j);
    ASSERT_FALSE(st);
    const auto& cause = st.error().chain().back();
    EXPECT_EQ(cause.rfind("size mismatch: expected 5, got ", 0), 0u) << cause;
    // 31 is the length of the prefix "size mismatch: expected 5, got ", so substr(31) leaves the
    // byte count.
    EXPECT_LT(std::stoull(cause.substr(31)), 8ull << 20);
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
    EXPECT_FALSE(fs::exists(j.dest));
}

// Nothing ever reads a partial file, so a cut stream leaves none behind.
TEST_F(Downloads, ACutStreamLeavesNoPartialFile) {
    std::string body(4000, 'z');
    auto j = job("cut.jar", body);
    server.fault("/cut.jar", Fault::cut());
    auto st = net::download(j);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain().at(0), "downloading " + j.url);
    EXPECT_FALSE(fs::exists(j.dest));
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
    // A cut stream is retried like any failure, three requests in all, and leaves neither the file
    // nor a partial one.
    EXPECT_EQ(server.count("/cut.jar"), 3u);
}

// A server that accepts the request and then sends nothing ends the attempt
// after the stall time, with a plain text, instead of after the overall limit.
TEST_F(Downloads, AStalledServerFailsWithAPlainText) {
    auto routing = server.routing();
    routing.stall_seconds = 2;
    net::set_test_routing(routing);
    auto j = job("stall.jar", kBody);
    // Each of the three attempts waits 4 s against a 2 s stall time; once the three faults are
    // used up, the next download is answered in time.
    server.fault("/stall.jar", Fault::delay_by(milliseconds(4000)).times(3));
    auto st = net::download(j);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "downloading " + j.url + ": the server sent nothing for 2 seconds");
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
    // A server that answers in time is not affected.
    ASSERT_TRUE(net::download(j));
    EXPECT_EQ(read_file(j.dest), kBody);
}

// A server that keeps sending a few bytes a second stays under the slowest
// speed: each attempt ends after the stall time instead of holding the job.
TEST_F(Downloads, ATricklingServerFailsAtTheSlowestSpeed) {
    auto routing = server.routing();
    routing.stall_seconds = 1;
    routing.low_speed_bytes = 1024;
    net::set_test_routing(routing);
    auto j = job("trickle.jar", std::string(4000, 't'));
    // Three bytes every 200 ms make 15 bytes a second, far below 1024, so each of the three
    // attempts ends after the 1 s window.
    server.fault("/trickle.jar", Fault::trickle(3, milliseconds(200)));
    auto st = net::download(j);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(),
              "downloading " + j.url + ": the server sent less than 1024 bytes a second for 1 seconds");
    EXPECT_EQ(server.count("/trickle.jar"), 3u);
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
}

// A download's slowest speed counts from the request on, too: a TLS handshake
// longer than the window does not stop a download that then goes fast.
TEST_F(Downloads, ASlowHandshakeDoesNotCountAgainstTheSlowestSpeed) {
    HttpsServer::Options options;
    options.handshake_delay = milliseconds(2500);
    // The handshake takes 2.5 s against a 1 s window; the download still succeeds with a single
    // request, so the handshake time was not counted.
    HttpsServer late(options);
    auto routing = late.routing();
    routing.stall_seconds = 1;
    routing.low_speed_bytes = 1024;
    net::set_test_routing(routing);
    const std::string body(64 * 1024, 'l');
    late.serve("/late.jar", body);
    net::DownloadJob j("https://libraries.minecraft.net/late.jar", dir / "lib/late.jar");
    auto st = net::download(j);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(read_file(j.dest), body);
    EXPECT_EQ(late.count("/late.jar"), 1u);
}

TEST_F(Downloads, RedirectsToHttpAreRefused) {
    auto j = job("moved.jar", kBody);
    // The http target is never requested, while the redirecting path is tried three times; setting
    // a new fault on /moved.jar replaces the old one with an https redirect that is followed.
    server.fault("/moved.jar", Fault::redirect("http://libraries.minecraft.net/a.jar"));
    auto st = net::download(j);
    ASSERT_FALSE(st);
    EXPECT_EQ(server.count("/a.jar"), 0u);
    EXPECT_EQ(server.count("/moved.jar"), 3u);
    server.fault("/moved.jar", Fault::redirect("https://cdn.modrinth.com/final.jar"));
    server.serve("/final.jar", kBody);
    ASSERT_TRUE(net::download(j));
    EXPECT_EQ(read_file(j.dest), kBody);
}

TEST(DownloadHashes, HexDigestsOfFiles) {
    TempDir dir;
    write_file(dir / "abc", "abc");
    EXPECT_EQ(*net::sha1_hex(dir / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Digests are lower-case hex, and SHA-512 gives 128 hex characters; a missing file gives the
    // same text that pbtest::missing_file() produces.
    EXPECT_EQ(net::sha512_hex(dir / "abc")->substr(0, 16), "ddaf35a193617aba");
    EXPECT_EQ(net::sha512_hex(dir / "abc")->size(), 128u);
    EXPECT_EQ(net::sha512_hex(dir / "missing").error().to_string(), pbtest::missing_file());
}

// The hashing workers (each on a pool thread that ends after a while idle)
// are reused from thread to thread: a thread that hashed and ended leaves
// nothing of its own to be freed at its end, where it could free another
// thread's memory.
TEST(DownloadHashes, ThreadsThatHashAndEndLeaveOtherThreadsMemoryAlone) {
    TempDir dir;
    write_file(dir / "abc", "abc");
    std::atomic<int> wrong{0};
    pbtest::HeapWatch watch;
    // Three hundred short-lived threads each hash with both algorithms; any wrong digest or damage
    // reported by the heap watch fails the test.
    pbtest::on_threads_that_end(300, [&] {
        auto sha1 = net::sha1_hex(dir / "abc");
        auto sha512 = net::sha512_hex(dir / "abc");
        if (!sha1 || *sha1 != "a9993e364706816aba3e25717850c26c9cd0d89d" || !sha512 ||
            sha512->substr(0, 16) != "ddaf35a193617aba")
            ++wrong;
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(watch.damaged(), 0u);
}

// A thread hands its hashing worker (a 128 KiB buffer and the digest
// contexts) back after each file, failed reads included: a pack's thousands
// of files hashed one after the other keep one, not one each.
TEST(DownloadHashes, FilesHashedOneAfterTheOtherShareOneWorker) {
    TempDir dir;
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i) write_file(dir / ("f" + std::to_string(i)), std::to_string(i));
    // A count taken before, since earlier tests on this thread may already have made a worker; at
    // most one more may be made across all 2000 files.
    const auto before = net::detail::hashing_workers_made();
    for (int i = 0; i < kFiles; ++i) {
        const auto p = dir / ("f" + std::to_string(i));
        // Odd files use SHA-1 and even files SHA-512, so the single worker also switches
        // algorithms between files.
        auto hashed = i % 2 ? net::sha1_hex(p) : net::sha512_hex(p);
        ASSERT_TRUE(hashed) << hashed.error().to_string();
        if (i % 100 == 0) {
            EXPECT_FALSE(net::sha1_hex(dir.path())); // a folder: its read fails
        }
    }
    EXPECT_LE(net::detail::hashing_workers_made() - before, 1u);
}

TEST(DownloadLimit, ClampedBetweenOneAnd64) {
    // 0 rises to 1, and anything above 64, even 2^40, falls to 64.
    for (auto [in, out] : std::vector<std::pair<uint64_t, uint32_t>>{{0, 1}, {1, 1}, {16, 16}, {64, 64}, {65, 64}, {1ull << 40, 64}}) {
        net::set_download_limit(in);
        EXPECT_EQ(net::download_limit(), out) << in;
    }
    net::set_download_limit(16);
}

TEST(FileOk, PresentFileTable) {
    TempDir dir;
    write_file(dir / "good", "abc");
    write_file(dir / "bad", "abd"); // same size, other content
    fs::create_directories(dir / "folder");
    std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    std::string sha512 = pbtest::sha512_of("abc");
    struct Case {
        const char* file;
        std::optional<uint64_t> size;
        std::optional<std::string> sha1, sha512;
        bool verify, expect;
    };
    // Rules the cases show: a missing file or a folder fails. A matching size passes without
    // verify even when the content differs. Without a size, the hash decides. Case is ignored in a
    // hash. When both hashes are set, only SHA-1 is compared, so "junk" in sha512 does not matter.
    std::vector<Case> cases = {
        {"missing", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"folder", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"good", std::nullopt, std::nullopt, std::nullopt, true, true},
        {"good", 3, std::nullopt, std::nullopt, false, true},
        {"good", 4, std::nullopt, std::nullopt, false, false},
        {"bad", 3, sha1, std::nullopt, false, true},   // size alone without verify
        {"bad", 3, sha1, std::nullopt, true, false},   // verify hashes
        {"bad", std::nullopt, sha1, std::nullopt, false, false}, // no size: the hash decides
        {"good", std::nullopt, upper(sha1), std::nullopt, false, true},
        {"good", 3, std::nullopt, sha512, true, true},
        {"bad", 3, std::nullopt, sha512, true, false},
        {"bad", 3, sha1.substr(1), std::nullopt, true, false},   // length differs
        {"bad", std::nullopt, sha1, std::string("junk"), false, false}, // sha1 wins over sha512
        {"good", std::nullopt, sha1, std::string("junk"), false, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Fields are assigned directly rather than through with_sha1, so the raw optional values
        // reach file_ok.
        net::DownloadJob j("https://example.test/x", dir / c.file);
        j.size = c.size;
        j.sha1 = c.sha1;
        j.sha512 = c.sha512;
        EXPECT_EQ(net::file_ok(j, c.verify), c.expect) << "case " << i;
    }
}

TEST_F(Downloads, BatchCountsFailuresAndTicksEveryJob) {
    Events events;
    pb::Progress reporter(&events, "job", "Installing");
    std::vector<net::DownloadJob> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back(job("f" + std::to_string(i), "body" + std::to_string(i)));
    server.fault("/f1", Fault::status(404));
    server.fault("/f3", Fault::status(404));
    // f1 and f3 fail with 404. The error prefix is checked only up to "/f", since either of the
    // two may be reported as the first error.
    auto st = net::download_all(reporter, "Downloading libraries", jobs, false);
    ASSERT_FALSE(st);
    std::string s = st.error().to_string();
    EXPECT_EQ(s.rfind("2 download(s) failed. First error: downloading https://libraries.minecraft.net/f", 0), 0u) << s;
    EXPECT_NE(s.find(": HTTP 404 Not Found"), std::string::npos) << s;
    // Failed jobs still tick the reporter, so done reaches the total of 5.
    EXPECT_EQ(reporter.done(), 5u);
    EXPECT_EQ(reporter.total(), 5u);
    EXPECT_EQ(reporter.stage(), "Downloading libraries");
    EXPECT_EQ(read_file(jobs[4].dest), "body4");
    // Each failing file is tried three times, as a single download is; the others once.
    EXPECT_EQ((std::vector<size_t>{server.count("/f0"), server.count("/f1"), server.count("/f3")}),
              (std::vector<size_t>{1, 3, 3}));
    reporter.finish();
}

TEST_F(Downloads, BatchOfPresentFilesSendsNothing) {
    Events events;
    pb::Progress reporter(&events, "job", "Launching");
    std::vector<net::DownloadJob> jobs;
    for (int i = 0; i < 4; ++i) {
        jobs.push_back(job("p" + std::to_string(i), "x"));
        // Each destination already holds one byte of other content; with size 1 and no verify, the
        // files count as present.
        jobs.back().size = 1;
        write_file(jobs.back().dest, "y");
    }
    ASSERT_TRUE(net::download_all(reporter, "Downloading", jobs, false));
    // No job ticks an event for a file already present; only the reporter's first event is seen.
    EXPECT_EQ(events.all().size(), 1u); // the reporter's first event only
    EXPECT_TRUE(server.requests().empty());
    // With verify the hashes are compared, so the wrong files are fetched again.
    for (auto& j : jobs) j.with_sha1(pbtest::sha1_of("x"));
    // With verify, the SHA-1 of "x" does not match the "y" on disk, so all four files are fetched
    // again.
    ASSERT_TRUE(net::download_all(reporter, "Repairing", jobs, true));
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(read_file(jobs[0].dest), "x");
    reporter.finish();
}

TEST_F(Downloads, ParallelismIsBoundedByTheLimit) {
    pb::Progress reporter(nullptr, "job", "t");
    std::vector<net::DownloadJob> jobs;
    for (int i = 0; i < 12; ++i) {
        jobs.push_back(net::DownloadJob("https://libraries.minecraft.net/s" + std::to_string(i),
                                        dir / ("lib/s" + std::to_string(i))));
        // The first answers wait until as many requests as the limit allows
        // are in flight (for a minute at most), so the batch shows its bound.
        server.route("GET", "/s" + std::to_string(i), [this](const pbtest::HttpRequest&) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Each answer waits until three requests are in flight. The 60 s cap ends the wait if
            // the batch never reaches three; the lambda captures this so it can read server.
            while (server.max_in_flight() < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(milliseconds(5));
            return Reply::text("slow");
        });
    }
    net::set_download_limit(3);
    ASSERT_TRUE(net::download_all(reporter, "Downloading", jobs, false));
    // Exactly 3: the waiting answers prove that three ran at once, and the limit keeps it from
    // going higher.
    EXPECT_EQ(server.max_in_flight(), 3);
    EXPECT_EQ(reporter.done(), 12u);
    reporter.finish();
}

TEST_F(Downloads, ParallelismOneKeepsListOrder) {
    pb::Progress reporter(nullptr, "job", "t");
    std::vector<net::DownloadJob> jobs;
    std::vector<std::string> order = {"/e", "/b", "/d", "/a", "/c", "/f"};
    for (const auto& p : order) jobs.push_back(job(p.substr(1), p));
    net::set_download_limit(1);
    ASSERT_TRUE(net::download_all(reporter, "Downloading", jobs, false));
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r.path);
    // With a limit of 1, requests follow the list order rather than any sorted order.
    EXPECT_EQ(seen, order);
    EXPECT_EQ(server.max_in_flight(), 1);
    reporter.finish();
}

TEST_F(Downloads, OneDestinationTwiceInABatchIsFetchedOnce) {
    pb::Progress reporter(nullptr, "job", "t");
    auto a = job("one.jar", "first");
    auto b = job("two.jar", "second");
    b.dest = a.dest;
    // b shares a's destination, so only the first job is fetched, and the reporter counts one job.
    ASSERT_TRUE(net::download_all(reporter, "Downloading", {a, b}, false));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(read_file(a.dest), "first");
    EXPECT_EQ(reporter.total(), 1u);
    EXPECT_FALSE(fs::exists(part_of(a.dest)));
    reporter.finish();
}

TEST_F(Downloads, OtherSpellingsOfOneDestinationAreFetchedOnce) {
    // One file named in several ways, the plain spelling first or last; other
    // files of the batch are not taken for it.
    auto j = job("spelt.jar", kBody);
    auto other = job("spelt.jar.x", "other");
    std::string plain = j.dest, folder = (dir / "lib").string();
    // Dot segments, doubled slashes and sub/.. all name the same file as the plain path.
    // spelt.jar.x shares a prefix but is a different file and must still be fetched.
    const std::vector<std::string> others = {folder + "/./spelt.jar", folder + "//spelt.jar",
                                             folder + "/sub/../spelt.jar", folder + "/./sub/../spelt.jar"};
    for (bool plain_first : {true, false}) {
        SCOPED_TRACE(plain_first);
        fs::remove_all(dir / "lib");
        server.clear_log();
        std::vector<net::DownloadJob> jobs;
        for (const auto& d : others) jobs.push_back(net::DownloadJob(j.url, d));
        // The plain spelling goes first in one round and last in the other (before the other
        // file), so the result does not depend on which spelling comes first.
        jobs.insert(plain_first ? jobs.begin() : jobs.end(), j);
        jobs.push_back(other);
        pb::Progress reporter(nullptr, "job", "t");
        ASSERT_TRUE(net::download_all(reporter, "Downloading", jobs, false));
        EXPECT_EQ(server.count("/spelt.jar"), 1u);
        EXPECT_EQ(server.count("/spelt.jar.x"), 1u);
        EXPECT_EQ(read_file(plain), kBody);
        EXPECT_EQ(read_file(other.dest), "other");
        EXPECT_EQ(reporter.total(), 2u);
        reporter.finish();
    }
}

TEST_F(Downloads, ConcurrentBatchesTakeTurnsOnOneDestination) {
    auto j = job("shared.jar", std::string(100000, 's'));
    j.size = 100000;
    // A 200 ms delay keeps each request open long enough for the three callers to overlap on the
    // one destination.
    server.fault("/shared.jar", Fault::delay_by(milliseconds(200)));
    auto run = [&] {
        pb::Progress reporter(nullptr, "job", "t");
        auto st = net::download_all(reporter, "Downloading", {j}, false);
        reporter.finish();
        return bool(st);
    };
    auto other = std::async(std::launch::async, run);
    auto single = std::async(std::launch::async, [&] { return bool(net::download(j)); });
    EXPECT_TRUE(run());
    EXPECT_TRUE(other.get());
    EXPECT_TRUE(single.get());
    // Two batches and a single download on one destination never have two requests open at once,
    // and the final file is whole.
    EXPECT_EQ(server.max_in_flight(), 1);
    EXPECT_EQ(read_file(j.dest).size(), 100000u);
    EXPECT_FALSE(fs::exists(part_of(j.dest)));
}

TEST(DownloadHashes, DigestsAcrossReadBoundariesAndAlgorithms) {
    // One thread hashes files of every size around its read buffer, switching
    // algorithms between files: nothing of one file may leak into the next.
    TempDir dir;
    // Sizes sit on either side of 64 KiB and 128 KiB, and the two zero-length files make sure an
    // empty file hashes correctly.
    std::vector<size_t> sizes = {0, 1, 65535, 65536, 65537, 131071, 131072, 131073, 300001, 0};
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string data(sizes[i], '\0');
        // The pattern depends on the file index, so files of one size still differ: f1 is the
        // single byte (0 * 31 + 1) & 0xff = 1.
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + i) & 0xff);
        auto p = dir / ("f" + std::to_string(i));
        write_file(p, data);
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(*net::sha1_hex(p), pbtest::sha1_of(data));
        EXPECT_EQ(*net::sha512_hex(p), pbtest::sha512_of(data));
        // SHA-1 is taken again after SHA-512 on the same thread, so any state left over from the
        // switch would show.
        EXPECT_EQ(*net::sha1_hex(p), pbtest::sha1_of(data));
    }
    // A failed read in between leaves the next digest clean.
    EXPECT_FALSE(net::sha1_hex(dir.path()));
    // f1's one byte is '\1', as traced above, so its digest proves that the failed folder read
    // left nothing behind.
    EXPECT_EQ(*net::sha1_hex(dir / "f1"), pbtest::sha1_of(std::string(1, '\1')));
}

TEST_F(Downloads, MissingFoldersAreMadeWithTheFile) {
    pb::Progress reporter(nullptr, "job", "t");
    auto deep = job("deep.jar", kBody);
    deep.dest = pb::fs::path_to_utf8(dir / "a/b/c/deep.jar");
    auto blocked = job("blocked.jar", kBody);
    // "plain" is a file, so a folder cannot be made at plain/; that job fails, while the deep
    // job's three missing folders are created.
    write_file(dir / "plain", "a file where a folder should be");
    blocked.dest = pb::fs::path_to_utf8(dir / "plain/blocked.jar");
    auto st = net::download_all(reporter, "Downloading", {deep, blocked}, false);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().to_string().find("downloading https://libraries.minecraft.net/blocked.jar"), std::string::npos)
        << st.error().to_string();
    EXPECT_EQ(read_file(deep.dest), kBody);
    // The failure leaves the blocking file's content untouched.
    EXPECT_EQ(read_file(dir / "plain"), "a file where a folder should be");
    reporter.finish();
}

TEST_F(Downloads, BatchesInOnePoolReuseTheirConnections) {
    // A server that keeps an idle connection for longer than a busy
    // machine's pause between two batches.
    HttpsServer server({.keep_alive = std::chrono::seconds(60)});
    net::set_test_routing(server.routing());
    auto connections = [&] {
        std::set<int> ports;
        // Each connection has its own client port, so counting distinct remote ports counts
        // connections.
        for (const auto& r : server.requests()) ports.insert(r.remote_port);
        return ports.size();
    };
    auto batch = [&](const std::string& prefix) {
        std::vector<net::DownloadJob> jobs;
        for (int i = 0; i < 12; ++i) {
            const std::string name = prefix + std::to_string(i);
            server.serve("/" + name, name);
            jobs.emplace_back("https://libraries.minecraft.net/" + name, dir / ("lib/" + name));
        }
        pb::Progress reporter(nullptr, "job", "t");
        auto st = net::download_all(reporter, "Downloading", jobs, false);
        reporter.finish();
        return bool(st);
    };
    net::set_download_limit(3);
    {
        net::ConnectionPool pool;
        ASSERT_TRUE(batch("a"));
        {
            // The inner pool does not replace the outer one, so all 36 requests of the three
            // batches share at most three connections.
            net::ConnectionPool inner; // the outer pool stays in charge
            ASSERT_TRUE(batch("b"));
        }
        ASSERT_TRUE(batch("c"));
    }
    EXPECT_EQ(server.requests().size(), 36u);
    EXPECT_LE(connections(), 3u);
    // Without a pool each batch opens its own.
    server.clear_log();
    ASSERT_TRUE(batch("d"));
    ASSERT_TRUE(batch("e"));
    // Without a pool, each batch opens its own connections, so two batches need more than three.
    EXPECT_GT(connections(), 3u);
}
