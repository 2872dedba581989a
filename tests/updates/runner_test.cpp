// update_check and update_install through copies of the windowless host,
// against a local HTTPS update server and packages signed by a test key.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/fs.hpp"
#include "net/net.hpp"
#include "settings/settings.hpp"
#include "signing.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

namespace {

using pb::Json;
namespace fs = std::filesystem;

using pbtest::kForeignPlatform;
using pbtest::kUpdatePlatform;

const std::string kCheckPath = "/v1/update/" + pbtest::kUpdateSystem + "/x86_64/1.0.1";
constexpr const char* kPackagePath = "/pkg/pebblehorn";
constexpr const char* kPackageUrl = "https://updates.example.test/pkg/pebblehorn";


// A data root whose settings name the update server, a copy of the runner to
// be replaced, and a signing key the runner is told to trust.
struct UpdateSetup {
    pbtest::TempDir tmp;
    pbtest::HttpsServer server{pbtest::HttpsServer::Options{{"api.pebblehorn.app"}}};
    pbtest::TestKey key{tmp / "key"};
    fs::path home = tmp / "home";
#ifdef _WIN32
    fs::path app = tmp / "app" / "pebblehorn-cmd.exe";
    fs::path temp = tmp / "temp"; // the runner's temporary folder (TMP and TEMP)
#else
    fs::path app = tmp / "app" / "pebblehorn-cmd";
#endif

    explicit UpdateSetup(const std::string& update_url = "https://updates.example.test/v1/update") {
        pb::Settings s;
        s.updateUrl = update_url;
        pbtest::write_file(home / "settings.json", pb::json::pretty(pb::settings::to_json(s)));
        fs::create_directories(app.parent_path());
        fs::copy_file(PB_CMD_RUNNER, app);
#ifdef _WIN32
        fs::create_directories(temp);
#endif
    }
    pbtest::RunnerOptions options() const {
        auto args = server.runner_args();
        args.insert(args.end(), {"--update-key", pb::fs::path_to_utf8(key.pub)});
#ifdef _WIN32
        const std::string t = pb::fs::path_to_utf8(temp);
        return {home, args, {{"TMP", t}, {"TEMP", t}}, app};
#else
        return {home, args, {}, app};
#endif
    }
    // Serves `bytes` as the package, signed with `comment`, offered as `version`.
    void offer(const std::string& version, const std::string& bytes, const std::string& comment,
               const std::string& notes_json = R"("Faster start")") {
        auto file = tmp / "package";
        pbtest::write_file(file, bytes);
        std::string sig = key.sign(file, comment);
        server.serve(kPackagePath, bytes);
        Json doc = Json::parse(R"({"version":")" + version + R"(","notes":)" + notes_json + "}");
        doc["platforms"] = {{kUpdatePlatform, {{"url", kPackageUrl}, {"signature", sig}}}};
        server.serve(kCheckPath, pb::json::compact(doc), "application/json");
    }
    // The runner copy is tens of megabytes: compared by digest.
    std::string app_digest() const { return pb::net::sha1_hex(app).value_or("unreadable"); }
    // Where the package is downloaded to before it replaces the program.
    fs::path part() const { return fs::path(app) += ".part"; }
    // Whether a download is left anywhere: the partial file beside the
    // program, or on Windows, where the package is the update's installer, a
    // folder of it under the temporary folder.
    bool download_left() const { return fs::exists(part()) || !update_folders().empty(); }
    std::vector<fs::path> update_folders() const {
        std::vector<fs::path> found;
#ifdef _WIN32
        for (const auto& e : fs::directory_iterator(temp)) found.push_back(e.path());
#endif
        return found;
    }
};

Json check_reply(const Json& fields) {
    Json r = {{"configured", true}, {"available", false}, {"current", "1.0.1"},
              {"version", nullptr}, {"notes", nullptr},   {"error", nullptr}};
    for (auto& [k, v] : fields.items()) r[k] = v;
    return r;
}

// A package that, once started, says how it was started: on Windows a
// program standing in for the update's installer, elsewhere a shell script
// standing in for the new build.
std::string restart_probe_package() {
#ifdef _WIN32
    return pbtest::read_file(pb::fs::path_from_utf8(PB_RESTART_PROBE));
#else
    return "#!/bin/sh\necho \"{\\\"restartedWith\\\":\\\"$*\\\"}\"\n";
#endif
}

} // namespace

TEST(UpdateRunner, NoContentMeansUpToDate) {
    UpdateSetup s;
    s.server.route("GET", kCheckPath, [](const pbtest::HttpRequest&) { return pbtest::Reply{204, "", "text/plain", {}, nullptr}; });
    auto before = s.app_digest();
    auto run = pbtest::run_cmd(s.options(), {pbtest::invocation(1, "update_check"), pbtest::invocation(2, "update_install")});
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["ok"], check_reply({}));
    EXPECT_EQ((*run.reply(2))["err"], "Pebblehorn is already up to date");
    ASSERT_EQ(s.server.count(kCheckPath), 2u);
    EXPECT_EQ(s.server.requests()[0].host, "updates.example.test");
    EXPECT_EQ(s.app_digest(), before);
}

TEST(UpdateRunner, EndpointChoiceAndTheAddressRule) {
    {   // an empty updateUrl uses the built-in server, whatever backendUrl says
        UpdateSetup s("");
        s.server.route("GET", kCheckPath, [](const pbtest::HttpRequest&) { return pbtest::Reply{204, "", "", {}, nullptr}; });
        auto reply = pbtest::call_cmd(s.options(), "update_check");
        EXPECT_EQ(reply["ok"], check_reply({}));
        ASSERT_EQ(s.server.requests().size(), 1u);
        EXPECT_EQ(s.server.requests()[0].host, "api.pebblehorn.app");
    }
    for (const char* rejected : {"http://localhost.attacker.example/v1/update", "///", "ftp://localhost/u"}) {
        UpdateSetup s(rejected);
        auto run = pbtest::run_cmd(s.options(), {pbtest::invocation(1, "update_check"), pbtest::invocation(2, "update_install")});
        ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
        EXPECT_EQ((*run.reply(1))["ok"], check_reply({{"configured", false}})) << rejected;
        EXPECT_EQ((*run.reply(2))["err"], "no update server configured") << rejected;
        EXPECT_TRUE(s.server.requests().empty());
    }
}

TEST(UpdateRunner, ServerFailuresAreReportedNotThrown) {
    UpdateSetup s;
    struct Case {
        pbtest::Reply reply;
        std::string error;
    } cases[] = {
        {pbtest::Reply::text("down", 503), "the update server answered 503 Service Unavailable"},
        {pbtest::Reply::json(R"({"version":"2.0.0","platforms":{")" + kForeignPlatform + R"(":{"url":"u","signature":"s"}}})"),
         "reading the update description: the update server offers no package for " + kUpdatePlatform},
        {pbtest::Reply::json(R"({"version":"two","url":"u","signature":"s"})"),
         "reading the update description: invalid version two"},
        {pbtest::Reply::json(R"({"version":"2.0.0","url":"http://cdn.example.org/p","signature":"s"})"),
         "the package address must use HTTPS (or localhost during development)"},
    };
    for (const auto& c : cases) {
        s.server.route("GET", kCheckPath, [&c](const pbtest::HttpRequest&) { return c.reply; });
        auto run = pbtest::run_cmd(s.options(), {pbtest::invocation(1, "update_check"), pbtest::invocation(2, "update_install")});
        ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
        EXPECT_EQ((*run.reply(1))["ok"], check_reply({{"error", c.error}}));
        EXPECT_EQ((*run.reply(2))["err"], c.error);
    }
}

TEST(UpdateRunner, OlderOrEqualVersionsAreNoUpdate) {
    UpdateSetup s;
    for (const char* v : {"1.0.1", "1.0.0", "1.0.1-rc.1"}) {
        s.offer(v, "old build", pbtest::release_comment(v));
        EXPECT_EQ(pbtest::call_cmd(s.options(), "update_check")["ok"], check_reply({})) << v;
    }
}

TEST(UpdateRunner, ANewerSignedPackageReplacesTheProgramAndRestartsIt) {
    UpdateSetup s;
    const std::string package = restart_probe_package();
    s.offer("1.2.0-beta.1", package, pbtest::release_comment("1.2.0-beta.1"));
    // The install follows the check's answer, as in the update gate: the
    // restart ends the program with every call still running, so a check sent
    // beside the install may never answer.
    pbtest::RunnerSession session(s.options());
    EXPECT_EQ(session.call(1, "update_check")["ok"],
              check_reply({{"available", true}, {"version", "1.2.0-beta.1"}, {"notes", "Faster start"}}));
    session.send(2, "update_install");
    const int runner_pid = session.pid();
    auto run = session.finish();
    EXPECT_EQ(run.reply(2), nullptr) << "update_install answers only when it fails";
    ASSERT_FALSE(run.lines.empty()) << run.stderr_text;
    auto opts = s.options();
#ifdef _WIN32
    // The installer was started in passive mode, asked to wait for the runner,
    // to install into its folder and to start it again with its own
    // arguments. Replacing the program is the installer's work (this one
    // replaces nothing), and it was downloaded into a folder of its own under
    // the temporary folder, not beside the program.
    Json expected = {"/passive", "/wait", std::to_string(runner_pid), "/dir", pb::fs::path_to_utf8(s.app.parent_path()),
                     "/restart", "pebblehorn-cmd.exe"};
    for (const auto& a : opts.extra_args) expected.push_back(a);
    EXPECT_EQ(run.lines.back(), Json({{"startedWith", expected}}));
    EXPECT_EQ(s.app_digest(), pb::net::sha1_hex(pb::fs::path_from_utf8(PB_CMD_RUNNER)).value_or("-"));
    EXPECT_EQ(std::distance(fs::directory_iterator(s.app.parent_path()), fs::directory_iterator()), 1);
    auto folders = s.update_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(pbtest::read_file(folders[0] / "pebblehorn-setup.exe"), package);
    // The next start's check removes the installer's folder once it has ended.
    EXPECT_EQ(pbtest::call_cmd(s.options(), "update_check")["ok"]["available"], true);
    EXPECT_FALSE(s.download_left());
#else
    (void)runner_pid;
    // The new program was started in place of the runner, with the runner's own arguments.
    std::string args;
    for (const auto& a : opts.extra_args) args += (args.empty() ? "" : " ") + a;
    EXPECT_EQ(run.lines.back(), Json({{"restartedWith", args}}));
    EXPECT_EQ(pbtest::read_file(s.app), package);
    struct stat st {};
    ASSERT_EQ(::stat(s.app.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(s.part()));
#endif
    auto progress = run.events("pb:update-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), Json({{"downloaded", package.size()}, {"total", package.size()}}));
    size_t package_requests = 0;
    for (const auto& r : s.server.requests()) {
        if (r.path != kPackagePath) continue;
        ++package_requests;
        EXPECT_EQ(r.header("accept"), "application/octet-stream");
    }
    EXPECT_EQ(package_requests, 1u);
}

TEST(UpdateRunner, ABadlySignedPackageNeverReplacesTheProgram) {
    UpdateSetup s;
    auto before = s.app_digest();
    // Signed for other bytes than the ones served.
    s.offer("2.0.0", "the real build", pbtest::release_comment("2.0.0"));
    s.server.serve(kPackagePath, "#!/bin/sh\necho tampered\n");
    auto run = pbtest::run_cmd(s.options(), {pbtest::invocation(1, "update_check"), pbtest::invocation(2, "update_install")});
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["ok"], check_reply({{"available", true}, {"version", "2.0.0"}, {"notes", "Faster start"}}));
    EXPECT_EQ((*run.reply(2))["err"], "Update failed: the package's signature does not verify");
    EXPECT_EQ(s.app_digest(), before);
    EXPECT_FALSE(s.download_left());

    s.server.fault(kPackagePath, pbtest::Fault::status(404));
    EXPECT_EQ(pbtest::call_cmd(s.options(), "update_install")["err"],
              "Update failed: Download request failed with status: 404 Not Found");
    EXPECT_EQ(s.app_digest(), before);
    EXPECT_FALSE(s.download_left());
}

// A package server that sends two bytes a second cannot hold the install (and
// the start-up update gate behind it) for ever: under the slowest speed the
// download fails with a plain text.
TEST(UpdateRunner, ATricklingPackageFailsAtTheSlowestSpeed) {
    UpdateSetup s;
    auto before = s.app_digest();
    s.offer("2.0.0", std::string(4000, 'p'), pbtest::release_comment("2.0.0"));
    s.server.fault(kPackagePath, pbtest::Fault::trickle(2, std::chrono::milliseconds(1000)));
    auto opts = s.options();
    opts.extra_args.insert(opts.extra_args.end(), {"--low-speed", "1024:2"});
    auto run = pbtest::run_cmd(opts, {pbtest::invocation(1, "update_install")});
    ASSERT_NE(run.reply(1), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["err"], "Update failed: the server sent less than 1024 bytes a second for 2 seconds");
    EXPECT_EQ(s.app_digest(), before);
    EXPECT_FALSE(s.download_left());
}

TEST(UpdateRunner, AnOldSignedPackageCannotBeOfferedAsANewVersion) {
    UpdateSetup s;
    auto before = s.app_digest();
    // A genuine 1.0.0 package, replayed by a server that claims it is 2.0.0.
    s.offer("2.0.0", "#!/bin/sh\necho old\n", pbtest::release_comment("1.0.0"));
    auto run = pbtest::run_cmd(s.options(), {pbtest::invocation(1, "update_check"), pbtest::invocation(2, "update_install")});
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    const char* error = "the package is signed as version 1.0.0, not 2.0.0";
    EXPECT_EQ((*run.reply(1))["ok"], check_reply({{"error", error}}));
    EXPECT_EQ((*run.reply(2))["err"], std::string("Update failed: ") + error);
    EXPECT_EQ(s.server.count(kPackagePath), 0u) << "nothing is downloaded";
    EXPECT_EQ(s.app_digest(), before);
}

// A signature that cannot be used is never offered (the update gate would
// block the player behind an install that must fail), and an install of it
// fails like every other install failure, before anything is downloaded.
TEST(UpdateRunner, ASignatureThatCannotBeUsedIsNotOfferedAndFailsTheInstall) {
    UpdateSetup s;
    auto before = s.app_digest();
    auto without_test_key = s.options();
    without_test_key.extra_args.resize(without_test_key.extra_args.size() - 2);
    struct Case {
        const char* signature; // null: a good signature by the test key
        pbtest::RunnerOptions options;
        std::string error;
    } cases[] = {
        {nullptr, without_test_key, "the signature was made with another key"},
        {"not a signature", s.options(), "reading the package signature: invalid minisign signature"},
        {"", s.options(), "reading the package signature: invalid minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        s.offer("2.0.0", "#!/bin/sh\necho new\n", pbtest::release_comment("2.0.0"));
        if (c.signature) {
            Json doc = {{"version", "2.0.0"}, {"platforms", {{kUpdatePlatform, {{"url", kPackageUrl}, {"signature", c.signature}}}}}};
            s.server.serve(kCheckPath, pb::json::compact(doc), "application/json");
        }
        auto run = pbtest::run_cmd(c.options, {pbtest::invocation(1, "update_check")});
        ASSERT_NE(run.reply(1), nullptr) << run.stderr_text;
        EXPECT_EQ((*run.reply(1))["ok"], check_reply({{"error", c.error}}));
        run = pbtest::run_cmd(c.options, {pbtest::invocation(2, "update_install")});
        ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
        EXPECT_EQ((*run.reply(2))["err"], "Update failed: " + c.error);
        EXPECT_EQ(s.server.count(kPackagePath), 0u) << "nothing is downloaded";
        EXPECT_EQ(s.app_digest(), before);
    }
}

#ifdef _WIN32
// A verified package that Windows cannot start as a program fails the install
// with the system's reason; the runner goes on and nothing is left behind.
TEST(UpdateRunner, AnInstallerThatCannotStartFailsTheUpdate) {
    UpdateSetup s;
    auto before = s.app_digest();
    s.offer("2.0.0", "this is no program", pbtest::release_comment("2.0.0"));
    pbtest::RunnerSession session(s.options());
    auto reply = session.call(1, "update_install");
    const std::string error = reply["err"].is_string() ? reply["err"].get<std::string>() : "";
    EXPECT_EQ(error.rfind("Update failed: starting " + pb::fs::path_to_utf8(s.temp), 0), 0u) << reply;
    EXPECT_NE(error.find("pebblehorn-setup.exe: "), std::string::npos) << reply;
    EXPECT_EQ(session.call(2, "system_info")["ok"]["version"], "1.0.1");
    auto run = session.finish();
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(s.app_digest(), before);
    EXPECT_FALSE(s.download_left());
}
#endif

#ifdef _WIN32
// A copy of the program under another name cannot be updated: the installer
// replaces, and starts again, the programs it installs. The check does not
// offer an update this copy cannot install and says why, and an install fails
// before anything is downloaded, so the update gate never holds the player.
TEST(UpdateRunner, ARenamedProgramIsNotOfferedAnUpdateItCannotInstall) {
    UpdateSetup s;
    s.offer("2.0.0", restart_probe_package(), pbtest::release_comment("2.0.0"));
    const fs::path renamed = s.app.parent_path() / "pb-runner.exe";
    fs::copy_file(s.app, renamed);
    auto opts = s.options();
    opts.binary = renamed;
    const std::string why = "the installer updates pebblehorn.exe, not pb-runner.exe";
    auto run = pbtest::run_cmd(opts, {pbtest::invocation(1, "update_check"), pbtest::invocation(2, "update_install")});
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["ok"], check_reply({{"error", why}}));
    EXPECT_EQ((*run.reply(2))["err"], "Update failed: " + why);
    EXPECT_EQ(s.server.count(kPackagePath), 0u) << "nothing is downloaded";
    EXPECT_FALSE(s.download_left());
    // Under its own name the same build is offered the update.
    EXPECT_EQ(pbtest::call_cmd(s.options(), "update_check")["ok"]["available"], true);
}

// The check removes the folders earlier updates made and marked as theirs,
// once their process is gone; a folder of such a name that is not one of
// those stays as it is.
TEST(UpdateRunner, TheCheckRemovesOnlyTheUpdateFoldersItMarked) {
    UpdateSetup s;
    s.server.route("GET", kCheckPath, [](const pbtest::HttpRequest&) { return pbtest::Reply{204, "", "", {}, nullptr}; });
    const fs::path abandoned = s.temp / "pebblehorn-update-a1b2c3";
    pbtest::write_file(abandoned / "pebblehorn-setup.exe", "an earlier update's installer");
    pbtest::write_file(abandoned / ".pebblehorn-owner", "pebblehorn owner 4294967292\n"); // nobody holds it
    const std::vector<fs::path> foreign = {
        s.temp / "pebblehorn-update-notes",  // not a name the updater gives
        s.temp / "pebblehorn-update-x9y8z7", // no mark
        s.temp / "pebblehorn-update-q1w2e3", // a file of that name that is no mark
    };
    for (const auto& dir : foreign) pbtest::write_file(dir / "mine.txt", "the player's");
    pbtest::write_file(foreign[2] / ".pebblehorn-owner", "my own notes\n");
    EXPECT_EQ(pbtest::call_cmd(s.options(), "update_check")["ok"], check_reply({}));
    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto& dir : foreign) EXPECT_EQ(pbtest::read_file(dir / "mine.txt"), "the player's") << dir;
    EXPECT_EQ(pbtest::read_file(foreign[2] / ".pebblehorn-owner"), "my own notes\n");
}
#endif
