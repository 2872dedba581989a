// modpack_export through the windowless host: a target that would block, and
// a runner killed in the middle of writing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "core/fs.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"

namespace {

using namespace std::chrono_literals;
using pb::Json;
namespace fs = std::filesystem;

Json export_args(const std::string& id, const fs::path& target) {
    return {{"instance", id}, {"path", target.string()}, {"versionName", "1"}, {"include", {"config"}}};
}

void make_instance(const fs::path& home, const std::string& name) {
    Json create = {{"name", name}, {"gameVersion", "1.21.1"}, {"loader", "vanilla"}};
    ASSERT_TRUE(pbtest::call_cmd({home}, "create_instance", create).contains("ok"));
}

// A FIFO as the target is refused at once: the runner (and in the window, the
// interface) goes on answering.
TEST(ExportRunner, AFifoTargetNeitherBlocksNorIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    pbtest::TempDir home, work;
    make_instance(home.path(), "Piped");
    auto fifo = work / "out.mrpack";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pbtest::RunnerSession session({home.path(), {}, {}});
    session.send(1, "modpack_export", export_args("piped", fifo));
    session.send(2, "get_settings");
    auto settings = session.reply(2, 20s);
    ASSERT_TRUE(settings.has_value()) << "the runner is stuck on the FIFO";
    EXPECT_TRUE(settings->contains("ok"));
    auto refused = session.reply(1, 1s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["err"], "creating " + fifo.string() + ": not a regular file");
    EXPECT_EQ(pbtest::names_in(work.path()), std::vector<std::string>{"out.mrpack"});
#endif
}

// A data folder named through a link (a player who moved it to another disk)
// is still the launcher's own: an export into it is refused, whichever name
// the target takes, and the instance's record stays whole.
TEST(ExportRunner, ADataFolderReachedThroughALinkIsRefused) {
    pbtest::TempDir real, work;
    const auto home = work / "home";
    if (auto why = pbtest::link_folder(real.path(), home)) GTEST_SKIP() << *why;
    make_instance(home, "Linked");
    const auto record = real / "instances/linked/instance.json";
    const auto before = pbtest::read_file(record);
    for (const auto& target : {home / "instances/linked/instance.json", real / "instances/linked/instance.json",
                               home / "instances/new.mrpack"}) {
        auto reply = pbtest::call_cmd({home}, "modpack_export", export_args("linked", target));
        EXPECT_EQ(reply["err"], "creating " + pb::fs::path_to_utf8(target) +
                                    ": that is inside the launcher's data folder; choose a place outside it")
            << pb::json::compact(reply);
    }
    EXPECT_EQ(pbtest::read_file(record), before);
    EXPECT_FALSE(fs::exists(real / "instances/new.mrpack"));
    EXPECT_TRUE(pbtest::call_cmd({home}, "get_instance", {{"id", "linked"}}).contains("ok"));
    pbtest::remove_folder_link(home);
}

// Killed at different moments of a long export, the runner leaves the folder
// as it was: the earlier pack unchanged and no temporary file beside it.
TEST(ExportRunner, AKilledExportLeavesTheFolderAsItWas) {
    pbtest::TempDir home, work;
    make_instance(home.path(), "Big");
    // Incompressible data keeps the archive writer busy for a while.
    std::mt19937_64 random(26);
    for (int i = 0; i < 2; ++i) {
        std::string bytes(16u << 20, '\0');
        for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            uint64_t v = random();
            std::memcpy(bytes.data() + k, &v, 8);
        }
        pbtest::write_file(home / ("instances/big/.minecraft/config/blob" + std::to_string(i) + ".bin"), bytes);
    }
    auto target = work / "big.mrpack";
    int cut = 0;
    for (auto delay : {0ms, 40ms, 120ms, 300ms, 600ms}) {
        pbtest::write_file(target, "an earlier pack");
        pbtest::RunnerSession session({home.path(), {}, {}});
        ASSERT_TRUE(session.call(1, "get_settings").contains("ok"));
        session.send(2, "modpack_export", export_args("big", target));
        std::this_thread::sleep_for(delay);
        auto run = session.kill();
        const bool finished = run.reply(2) != nullptr;
        if (!finished) ++cut;
        EXPECT_EQ(pbtest::names_in(work.path()), std::vector<std::string>{"big.mrpack"}) << delay.count() << " ms";
        if (!finished) EXPECT_EQ(pbtest::read_file(target), "an earlier pack") << delay.count() << " ms";
        else EXPECT_TRUE((*run.reply(2))["ok"].is_null()) << pb::json::compact(*run.reply(2));
    }
    EXPECT_GT(cut, 0) << "every export ended before its kill: the rounds showed nothing";
}

} // namespace
