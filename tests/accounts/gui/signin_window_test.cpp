// The real sign-in window under Xvfb: a local page that redirects to the
// desktop redirect page; the window must see the redirect, block it, report
// the code and go away (destroyed from an idle callback).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "accounts/login.hpp"
#include "host/gtk/signin_window.hpp"
#include "support/testing.hpp"

using namespace pb;

namespace {

struct WindowRun {
    std::vector<std::string> seen;
    std::optional<accounts::LoginOutcome> outcome;
    std::vector<std::string> load_failures;
    bool destroyed = false;
};

// How long a window may take to report what it waits for: each run ends as
// soon as the window is destroyed, so a bound that holds on a machine whose
// load is four times its processors costs nothing on an idle one (a failed
// load took over 20 s there: the engine starts its web and network processes
// first).
constexpr guint kPatienceSeconds = 120;

// Opens the window on `url`, runs GTK until it is destroyed (or the patience runs out).
void run_window(const std::string& url, WindowRun& run, bool close_on_first_page = false) {
    auto host = host::make_sign_in_window_host();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    accounts::SignInWindowEvents events;
    events.on_navigation = [&, host](const std::string& target) {
        run.seen.push_back(target);
        auto d = accounts::decide_navigation(target, "S");
        if (d.outcome) {
            run.outcome = d.outcome;
            host->close();
        } else if (close_on_first_page) {
            host->close();
        }
        return d.allow;
    };
    events.on_load_failed = [&, host](const std::string& why) {
        run.load_failures.push_back(why);
        host->close();
    };
    events.on_destroyed = [&] {
        run.destroyed = true;
        g_main_loop_quit(loop);
    };
    ASSERT_TRUE(host->open(url, std::move(events)));
    guint timer = g_timeout_add_seconds(kPatienceSeconds, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    if (run.destroyed) g_source_remove(timer);
    g_main_loop_unref(loop);
}

// A loopback port that nothing listens on.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST(SignInWindow, RedirectIsSeenBlockedAndTheWindowCloses) {
    pbtest::TempDir dir;
    pbtest::write_file(dir / "page.html",
                       "<html><head><meta http-equiv=\"refresh\" content=\"0;url=https://login.live.com/"
                       "oauth20_desktop.srf?code=LOCAL-CODE&amp;state=S\"></head><body>wait</body></html>");
    WindowRun run;
    run_window("file://" + (dir / "page.html").string(), run);
    ASSERT_TRUE(run.destroyed);
    ASSERT_TRUE(run.outcome);
    EXPECT_TRUE(run.outcome->is_code);
    EXPECT_EQ(run.outcome->text, "LOCAL-CODE");
    ASSERT_EQ(run.seen.size(), 2u);
    EXPECT_EQ(run.seen[0].rfind("file://", 0), 0u);
    EXPECT_TRUE(run.load_failures.empty()); // the blocked redirect is no load failure
}

// Without a network the first page cannot load: the window reports why
// instead of showing the engine's bare error page.
TEST(SignInWindow, APageThatCannotLoadIsReported) {
    WindowRun run;
    run_window("https://127.0.0.1:" + std::to_string(closed_port()) + "/oauth20_authorize.srf", run);
    ASSERT_TRUE(run.destroyed) << "no load failure reported in " << kPatienceSeconds << " s";
    ASSERT_EQ(run.load_failures.size(), 1u);
    EXPECT_FALSE(run.load_failures[0].empty());
    EXPECT_FALSE(run.outcome);
}

TEST(SignInWindow, ClosingReportsTheDestroyedWindow) {
    pbtest::TempDir dir;
    pbtest::write_file(dir / "page.html", "<html><body>sign in here</body></html>");
    WindowRun run;
    run_window("file://" + (dir / "page.html").string(), run, true);
    EXPECT_TRUE(run.destroyed);
    EXPECT_FALSE(run.outcome);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
