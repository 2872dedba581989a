// The whole self-update on real builds: a copy of build/pebblehorn-cmd (1.0.1)
// downloads a second build of the runner (1.0.2) released and signed by
// scripts/release.sh, replaces itself and restarts into it, and the same
// session then answers as 1.0.2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "net/net.hpp"
#include "settings/settings.hpp"
#include "signing.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

extern char** environ;

namespace {

using pb::Json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A runner fed one line at a time, its output read as it comes.
class Session {
public:
    Session(const fs::path& exe, const std::vector<std::string>& args, const fs::path& home) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        std::vector<std::string> all = {exe.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"PEBBLEHORN_HOME=" + home.string()};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("PEBBLEHORN_HOME=", 0) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Session() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    pid_t pid() const { return pid_; }

    void send(const Json& invocation) {
        std::string line = pb::json::compact(invocation) + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Reads lines until `done` holds for one of them or the time is up.
    const Json* read_until(const std::function<bool(const Json&)>& done, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (true) {
            for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                lines_.push_back(Json::parse(buffer_.substr(0, nl)));
                buffer_.erase(0, nl + 1);
                if (done(lines_.back())) return &lines_.back();
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 200))) > 0) {
                char chunk[65536];
                ssize_t n = ::read(out_, chunk, sizeof chunk);
                if (n <= 0) return nullptr;
                buffer_.append(chunk, static_cast<size_t>(n));
            } else if (left <= 0) {
                return nullptr;
            }
        }
    }
    const Json* reply(int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return read_until([id](const Json& l) { return l.contains("id") && l["id"] == id; }, limit);
    }
    const std::vector<Json>& lines() const { return lines_; }
    int finish() {
        ::close(in_);
        in_ = -1;
        read_until([](const Json&) { return false; }, std::chrono::seconds(30));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool reaped_ = false;
    std::string buffer_;
    std::vector<Json> lines_;
};

ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

Json call(int id, const std::string& cmd) { return Json{{"id", id}, {"cmd", cmd}, {"args", Json::object()}}; }

} // namespace

TEST(RealUpdate, ACopyOfTheRunnerUpdatesItselfToASignedReleaseAndRestartsIntoIt) {
    pbtest::TempDir tmp;
    pbtest::TestKey key(tmp / "key");
    auto out = tmp / "release";
    std::string release = std::string("'") + PB_SOURCE_DIR + "/scripts/release.sh' --binary '" + PB_RUNNER_NEXT +
                          "' --version 1.0.2 --key '" + key.sec.string() + "' --out '" + out.string() +
                          "' --url https://updates.example.test/pkg/pebblehorn-1.0.2-linux-x86_64"
                          " --notes 'Faster start; fixes' >/dev/null </dev/null";
    ASSERT_EQ(std::system(release.c_str()), 0) << release;
    auto package = out / "pebblehorn-1.0.2-linux-x86_64";
    ASSERT_TRUE(fs::exists(package));
    auto manifest = pb::json::parse_strict(pbtest::read_file(out / "update.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["version"], "1.0.2");

    pbtest::HttpsServer server;
    server.serve("/v1/update/linux/x86_64/1.0.1", pbtest::read_file(out / "update.json"), "application/json");
    std::ifstream in(package, std::ios::binary);
    std::string bytes(fs::file_size(package), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    server.serve("/pkg/pebblehorn-1.0.2-linux-x86_64", std::move(bytes));
    auto home = tmp / "home";
    pb::Settings settings;
    settings.updateUrl = "https://updates.example.test/v1/update";
    pbtest::write_file(home / "settings.json", pb::json::pretty(pb::settings::to_json(settings)));
    auto app = tmp / "app" / "pebblehorn-cmd";
    fs::create_directories(app.parent_path());
    fs::copy_file(PB_CMD_RUNNER, app);
    const ino_t old_inode = inode(app);

    auto args = server.runner_args();
    args.insert(args.end(), {"--update-key", key.pub.string()});
    Session session(app, args, home);
    session.send(call(1, "system_info"));
    auto* before = session.reply(1);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ((*before)["ok"]["version"], "1.0.1");
    session.send(call(2, "update_check"));
    auto* check = session.reply(2);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ((*check)["ok"]["available"], true);
    EXPECT_EQ((*check)["ok"]["notes"], "Faster start; fixes");

    session.send(call(3, "update_install"));
    // The process keeps its id and now runs the file that replaced the copy.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const fs::path proc_exe = "/proc/" + std::to_string(session.pid()) + "/exe";
    while (Clock::now() < deadline && !(inode(app) != old_inode && inode(proc_exe) == inode(app))) {
        session.read_until([](const Json&) { return false; }, std::chrono::seconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(inode(app), old_inode) << "the copy was not replaced";
    std::string said;
    for (const auto& l : session.lines())
        if (l.contains("id")) said += pb::json::compact(l) + "\n";
    ASSERT_EQ(inode(proc_exe), inode(app)) << "the runner did not restart into the new build:\n" << said;
    EXPECT_EQ(pb::net::sha1_hex(app).value_or("?"), pb::net::sha1_hex(package).value_or("-"));

    session.send(call(4, "system_info"));
    auto* after = session.reply(4);
    ASSERT_NE(after, nullptr) << "the restarted runner does not answer";
    EXPECT_EQ((*after)["ok"]["version"], "1.0.2");
    EXPECT_EQ(session.finish(), 0);
    for (const auto& l : session.lines()) EXPECT_FALSE(l.contains("id") && l["id"] == 3) << "update_install answered: " << l;
    uint64_t size = fs::file_size(package);
    std::vector<Json> progress;
    for (const auto& l : session.lines())
        if (l.contains("event") && l["event"] == "pb:update-progress") progress.push_back(l["payload"]);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), Json({{"downloaded", size}, {"total", size}}));
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i]["downloaded"].get<uint64_t>(), progress[i - 1]["downloaded"].get<uint64_t>());
}
