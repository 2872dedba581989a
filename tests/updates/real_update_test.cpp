// The whole self-update on real builds: a copy of build/pebblehorn-cmd (1.0.1)
// downloads a second build of the runner (1.0.2), released and signed as the
// maker releases it, and the same session then answers as 1.0.2. The package
// is that build: it replaces the copy, which restarts into it. (On Windows the
// package is the installer: tests/installer runs the same update through it.)
#include <gtest/gtest.h>

#include <sys/stat.h>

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

const std::string kPackageName = "pebblehorn-1.0.2-" + pbtest::kUpdatePlatform;

// The release folder: the package and the update server's answer for it
// (update.json).
fs::path make_release(const pbtest::TestKey& key, const fs::path& out) {
    const std::string url = "https://updates.example.test/pkg/" + kPackageName;
    auto package = out / kPackageName;
    std::string release = std::string("'") + PB_SOURCE_DIR + "/scripts/release.sh' --binary '" + PB_RUNNER_NEXT +
                           "' --version 1.0.2 --key '" + key.sec.string() + "' --out '" + out.string() + "' --url " +
                           url + " --notes 'Faster start; fixes' >/dev/null </dev/null";
    EXPECT_EQ(std::system(release.c_str()), 0) << release;
    return package;
}

ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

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
    const std::string new_digest = pb::net::sha1_hex(package).value_or("-");
    ASSERT_NE(pb::net::sha1_hex(app).value_or("?"), new_digest);
    const ino_t old_inode = inode(app);

    auto args = server.runner_args();
    args.insert(args.end(), {"--update-key", pb::fs::path_to_utf8(key.pub)});
    pbtest::RunnerSession session({home, args, {}, app});
    EXPECT_EQ(session.call(1, "system_info")["ok"]["version"], "1.0.1");
    auto check = session.call(2, "update_check");
    EXPECT_EQ(check["ok"]["available"], true) << check;
    EXPECT_EQ(check["ok"]["notes"], "Faster start; fixes");

    session.send(3, "update_install");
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

    auto after = session.call(4, "system_info");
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
    for (const auto& l : run.lines) EXPECT_FALSE(l.contains("id") && l["id"] == 3) << "update_install answered: " << l;
    uint64_t size = fs::file_size(package);
    auto progress = run.events("pb:update-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), Json({{"downloaded", size}, {"total", size}}));
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i]["downloaded"].get<uint64_t>(), progress[i - 1]["downloaded"].get<uint64_t>());
}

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

    // A platform the release script does not know makes no package.
    std::string unknown = std::string("'") + PB_SOURCE_DIR + "/scripts/release.sh' --binary '" + (tmp / "setup.exe").string() +
                          "' --platform macos-x86_64 --key '" + key.sec.string() + "' --out '" + (tmp / "other").string() +
                          "' >/dev/null 2>&1 </dev/null";
    EXPECT_NE(std::system(unknown.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp / "other"));
}

// A Windows release is the player's installer, which carries the window. On a
// machine without dotnet (which fetches the WebView2 SDK the window is built
// with) the release stops with the reason before it builds anything.
TEST(RealUpdate, AWindowsReleaseWithoutTheWindowFails) {
    pbtest::TempDir tmp;
    pbtest::TestKey key(tmp / "key");
    // The programs of PATH, without dotnet, linked into one folder. apt-cache
    // goes too: the Windows libraries' build, which would come next, then
    // stops at once instead of building for a quarter of an hour.
    const std::filesystem::path bin = tmp / "bin";
    std::filesystem::create_directories(bin);
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::error_code ec;
        const std::filesystem::path dir = dirs.substr(at, end - at);
        at = end + 1;
        if (dir.empty() || !dir.is_absolute()) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            const auto name = e.path().filename();
            if (name != "dotnet" && name != "apt-cache" && !std::filesystem::exists(bin / name, ec)) std::filesystem::create_symlink(e.path(), bin / name, ec);
        }
    }
    ASSERT_FALSE(std::filesystem::exists(bin / "dotnet"));
    const auto out = tmp / "release";
    const auto build = tmp / "build";
    std::string release = "PATH='" + bin.string() + "' PB_WIN_CACHE='" + (tmp / "cache").string() + "' '" + PB_SOURCE_DIR +
                          "/scripts/release.sh' --platform windows-x86_64 --version 1.0.2 --key '" + key.sec.string() +
                          "' --out '" + out.string() + "' --build-dir '" + build.string() + "' >/dev/null 2>'" +
                          (tmp / "err").string() + "' </dev/null";
    EXPECT_NE(std::system(release.c_str()), 0) << release;
    EXPECT_EQ(pbtest::read_file(tmp / "err"),
              "pebblehorn.exe (the Windows window) is left out: dotnet, which fetches the WebView2 SDK from NuGet, is not "
              "installed.\nrelease.sh: a Windows release needs the window (pebblehorn.exe), which needs the WebView2 SDK: "
              "install dotnet, which fetches it (scripts/windows-webview2.sh)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(build));
}
