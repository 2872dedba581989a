// The whole self-update on real builds: a copy of build/pebblehorn-cmd (1.0.1)
// downloads a second build of the runner (1.0.2), released and signed as the
// maker releases it, and the same session then answers as 1.0.2. On Linux the
// package is that build: it replaces the copy, which restarts into it. On
// Windows the package is the installer built around it: it waits for the copy
// to end, replaces it and starts it again.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/fs.hpp"
#include "net/net.hpp"
#include "settings/settings.hpp"
#include "signing.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

namespace real_update_test {

using pb::Json;
namespace fs = std::filesystem;

#ifdef _WIN32
const std::string kPackageName = "pebblehorn-1.0.2-" + pbtest::kUpdatePlatform + "-setup.exe";
#else
const std::string kPackageName = "pebblehorn-1.0.2-" + pbtest::kUpdatePlatform;
#endif

// The release folder: the package and the update server's answer for it
// (update.json).
fs::path make_release(const pbtest::TestKey& key, const fs::path& out) {
    const std::string url = "https://updates.example.test/pkg/" + kPackageName;
#ifdef _WIN32
    // scripts/release.sh --platform windows-x86_64 signs a built installer
    // the same way; the test, a Windows program, cannot run that script.
    auto package = out / kPackageName;
    fs::create_directories(out);
    fs::copy_file(pb::fs::path_from_utf8(PB_SETUP_NEXT), package);
    std::string signature = key.sign(package, "timestamp:1700000000 file:" + kPackageName + " version:1.0.2 target:" +
                                                  pbtest::kUpdatePlatform);
    Json doc = {{"version", "1.0.2"}, {"notes", "Faster start; fixes"}, {"pub_date", "2026-01-01T00:00:00Z"},
                {"platforms", {{pbtest::kUpdatePlatform, {{"url", url}, {"signature", pbtest::base64_text(signature)}}}}}};
    pbtest::write_file(out / "update.json", pb::json::pretty(doc));
#else
    auto package = out / kPackageName;
    std::string release = std::string("'") + PB_SOURCE_DIR + "/scripts/release.sh' --binary '" + PB_RUNNER_NEXT +
                           "' --version 1.0.2 --key '" + key.sec.string() + "' --out '" + out.string() + "' --url " +
                           url + " --notes 'Faster start; fixes' >/dev/null </dev/null";
    EXPECT_EQ(std::system(release.c_str()), 0) << release;
#endif
    return package;
}

#ifndef _WIN32
ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}
#endif

} // namespace real_update_test

TEST(RealUpdate, ACopyOfTheRunnerUpdatesItselfToASignedReleaseAndRestartsIntoIt) {
    using namespace real_update_test;
    pbtest::TempDir tmp;
    pbtest::TestKey key(tmp / "key");
    auto out = tmp / "release";
    auto package = make_release(key, out);
    ASSERT_TRUE(fs::exists(package));
    auto manifest = pb::json::parse_strict(pbtest::read_file(out / "update.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["version"], "1.0.2");

    pbtest::HttpsServer server;
    server.serve("/v1/update/" + pbtest::kUpdateSystem + "/x86_64/1.0.1", pbtest::read_file(out / "update.json"),
                 "application/json");
    server.serve("/pkg/" + kPackageName, pbtest::read_file(package));
    auto home = tmp / "home";
    pb::Settings settings;
    settings.updateUrl = "https://updates.example.test/v1/update";
    pbtest::write_file(home / "settings.json", pb::json::pretty(pb::settings::to_json(settings)));
    auto app = tmp / "app" / fs::path(PB_CMD_RUNNER).filename();
    fs::create_directories(app.parent_path());
    fs::copy_file(pb::fs::path_from_utf8(PB_CMD_RUNNER), app);
#ifdef _WIN32
    const std::string new_digest = pb::net::sha1_hex(pb::fs::path_from_utf8(PB_RUNNER_NEXT)).value_or("-");
    ASSERT_NE(pb::net::sha1_hex(package).value_or("?"), new_digest) << "the package is an installer, not the build";
#else
    const std::string new_digest = pb::net::sha1_hex(package).value_or("-");
#endif
    ASSERT_NE(pb::net::sha1_hex(app).value_or("?"), new_digest);
#ifndef _WIN32
    const ino_t old_inode = inode(app);
#endif

    auto args = server.runner_args();
    args.insert(args.end(), {"--update-key", pb::fs::path_to_utf8(key.pub)});
    pbtest::RunnerSession session({home, args, {}, app});
    EXPECT_EQ(session.call(1, "system_info")["ok"]["version"], "1.0.1");
    auto check = session.call(2, "update_check");
    EXPECT_EQ(check["ok"]["available"], true) << check;
    EXPECT_EQ(check["ok"]["notes"], "Faster start; fixes");

    const int old_pid = session.pid();
    session.send(3, "update_install");
#ifdef _WIN32
    // The old process ends; the installer then replaces the copy and starts
    // it again as a new process with the same standard handles. Nothing was
    // replaced while the old copy still ran: a running program's file can
    // only be moved aside, and no copy was.
    ASSERT_TRUE(session.ended(std::chrono::seconds(60))) << "the runner did not end for the installer";
    auto restarted = session.call(4, "system_info");
    EXPECT_EQ(pb::net::sha1_hex(app).value_or("?"), new_digest) << "the copy was not replaced";
    std::vector<std::string> installed;
    for (const auto& e : fs::directory_iterator(app.parent_path())) installed.push_back(pb::fs::path_to_utf8(e.path().filename()));
    EXPECT_EQ(installed, std::vector<std::string>{pb::fs::path_to_utf8(app.filename())});
#else
    // The process keeps its id and now runs the file that replaced the copy.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const fs::path proc_exe = "/proc/" + std::to_string(session.pid()) + "/exe";
    while (Clock::now() < deadline && !(inode(app) != old_inode && inode(proc_exe) == inode(app)))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(inode(app), old_inode) << "the copy was not replaced";
    std::string said;
    for (const auto& l : session.lines())
        if (l.contains("id")) said += pb::json::compact(l) + "\n";
    ASSERT_EQ(inode(proc_exe), inode(app)) << "the runner did not restart into the new build:\n" << said;
    EXPECT_EQ(pb::net::sha1_hex(app).value_or("?"), new_digest);
#endif

#ifdef _WIN32
    auto after = restarted;
#else
    auto after = session.call(4, "system_info");
#endif
    EXPECT_EQ(after["ok"]["version"], "1.0.2") << "the restarted runner does not answer as the new build: " << after;
    // The new build's first check finds itself up to date, and nothing of the
    // old build is left beside it.
    auto again = session.call(5, "update_check");
    EXPECT_EQ(again["ok"]["available"], false) << again;
    EXPECT_EQ(again["ok"]["current"], "1.0.2") << again;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(app.parent_path())) beside.push_back(pb::fs::path_to_utf8(e.path().filename()));
    EXPECT_EQ(beside, std::vector<std::string>{pb::fs::path_to_utf8(app.filename())});
    auto run = session.finish();
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
#ifdef _WIN32
    // The installer ran in passive mode (the only one it has, which reports
    // each step on standard error) and replaced the copy after the old
    // process had ended.
    const std::string said = run.stderr_text;
    std::vector<std::string> steps = {"Pebblehorn setup: waiting for process " + std::to_string(old_pid) + " to end",
                                      "Pebblehorn setup: process " + std::to_string(old_pid) + " ended",
                                      "Pebblehorn setup: installed " + pb::fs::path_to_utf8(app),
                                      "Pebblehorn setup: starting " + pb::fs::path_to_utf8(app)};
    size_t at = 0;
    for (const auto& step : steps) {
        at = said.find(step, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << said;
    }
#else
    (void)old_pid;
#endif
    for (const auto& l : run.lines) EXPECT_FALSE(l.contains("id") && l["id"] == 3) << "update_install answered: " << l;
    uint64_t size = fs::file_size(package);
    auto progress = run.events("pb:update-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), Json({{"downloaded", size}, {"total", size}}));
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i]["downloaded"].get<uint64_t>(), progress[i - 1]["downloaded"].get<uint64_t>());
}

#ifndef _WIN32
// The release script also signs a Windows installer built by the Windows
// build: its name, the signature's platform and the update server's answer
// name Windows, and this Linux build refuses it.
TEST(RealUpdate, TheReleaseScriptSignsABuiltWindowsInstaller) {
    pbtest::TempDir tmp;
    pbtest::TestKey key(tmp / "key");
    pbtest::write_file(tmp / "setup.exe", "installer bytes");
    auto out = tmp / "release";
    const std::string url = "https://updates.example.test/pkg/setup.exe";
    std::string release = std::string("'") + PB_SOURCE_DIR + "/scripts/release.sh' --binary '" + (tmp / "setup.exe").string() +
                          "' --platform windows-x86_64 --version 1.0.2 --key '" + key.sec.string() + "' --out '" +
                          out.string() + "' --url " + url + " >/dev/null </dev/null";
    ASSERT_EQ(std::system(release.c_str()), 0) << release;
    auto package = out / "pebblehorn-1.0.2-windows-x86_64-setup.exe";
    EXPECT_EQ(pbtest::read_file(package), "installer bytes");
    auto doc = pb::json::parse_strict(pbtest::read_file(out / "update.json"));
    ASSERT_TRUE(doc);
    ASSERT_EQ((*doc)["platforms"].size(), 1u) << *doc;
    const pb::Json& entry = (*doc)["platforms"]["windows-x86_64"];
    EXPECT_EQ(entry["url"], url);
    auto pub = pb::updates::parse_public_key(key.public_text());
    auto sig = pb::updates::parse_signature(entry["signature"].get<std::string>());
    ASSERT_TRUE(pub && sig);
    EXPECT_TRUE(pb::updates::verify_file(*pub, *sig, package));
    EXPECT_NE(sig->trusted_comment.find("file:pebblehorn-1.0.2-windows-x86_64-setup.exe version:1.0.2 target:windows-x86_64"),
              std::string::npos)
        << sig->trusted_comment;
    EXPECT_EQ(pb::updates::check_binding(*pub, *sig, "1.0.2").error().to_string(),
              "the package is signed for windows-x86_64, not linux-x86_64");

    // Without the built installer there is nothing to sign.
    std::string unbuilt = std::string("'") + PB_SOURCE_DIR + "/scripts/release.sh' --platform windows-x86_64 --key '" +
                          key.sec.string() + "' --out '" + out.string() + "' >/dev/null 2>&1 </dev/null";
    EXPECT_NE(std::system(unbuilt.c_str()), 0);
}
#endif
