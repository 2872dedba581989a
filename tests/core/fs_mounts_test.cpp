// How the file layer tells mounts apart (Linux): by the mounts' numbers, a
// btrfs subvolume being no mount of its own; a folder whose mount nothing
// tells is never entered; a mount whose file system does not answer is
// passed at once; and the root of a mount keeps its mode, also one mounted
// while a removal runs. Mounts are made in a mount namespace of the test's
// own (see support/mounts.hpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "support/fs_seam.hpp"
#include "support/mounts.hpp"
#include "support/permissions.hpp"
#include "support/testing.hpp"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

using pb::Json;
using pbtest::MountSpace;
using pbtest::TempDir;
namespace fs = pb::fs;

// Two mounts are one by their numbers where both are known (a btrfs
// subvolume has a device of its own), by their devices where neither is
// (Windows volumes), and never one where only one of them is known.
TEST(FsMount, OneMountByItsNumberElseByItsDevice) {
    struct Case {
        fs::Mount a, b;
        bool same;
    };
    for (const auto& c : {Case{{1, 7}, {1, 7}, true}, Case{{1, 7}, {2, 7}, true}, Case{{1, 7}, {1, 8}, false},
                          Case{{1, 0}, {1, 0}, true}, Case{{1, 0}, {2, 0}, false}, Case{{1, 0}, {1, 7}, false}}) {
        SCOPED_TRACE(fmt::format("{}/{} and {}/{}", c.a.device, c.a.id, c.b.device, c.b.id));
        EXPECT_EQ(c.a == c.b, c.same);
        EXPECT_EQ(c.b == c.a, c.same);
    }
}

#ifdef _WIN32
TEST(FsMount, LinuxOnly) { GTEST_SKIP() << "mount numbers, namespaces and FUSE are Linux's"; }
#else
namespace {

// Runs `body` in a mount namespace of `space`; none when it cannot be made
// here (said on standard output).
std::optional<Json> in_space(MountSpace space, const char* row, const std::function<Json()>& body) {
    auto run = pbtest::in_mount_space(space, [&] { return body().dump(); });
    if (run.skipped) {
        std::cout << "(row \"" << row << "\" not run here: " << *run.skipped << ")\n";
        return std::nullopt;
    }
    return Json::parse(run.answer, nullptr, false);
}

// What a removal answered.
std::string answer_of(const pb::Status& st) { return st ? std::string("removed") : st.error().to_string(); }

// Whether a row's child could not make its mount ({"skip": why}); said.
bool skipped(const Json& got, const char* row) {
    if (!got.is_object() || !got.contains("skip")) return false;
    std::cout << "(row \"" << row << "\" not run here: " << got["skip"].get<std::string>() << ")\n";
    return true;
}

} // namespace

// Where the system tells no mount's number at all (neither statx, nor /proc,
// nor a file handle), a removal enters nothing: it says so and leaves the
// tree whole.
TEST(FsRemoveTree, AFolderWhoseMountNothingTellsIsNotEntered) {
    TempDir t;
    const auto tree = t / "tree";
    pbtest::write_file(tree / "instance.json", "{}");
    pbtest::write_file(tree / ".minecraft/saves/World/level.dat", "level");
    const auto before = pbtest::contents_of(tree);
    pb::Status st;
    {
        pbtest::InjectedFault untold("mount id", "*", EIO);
        st = fs::remove_tree(tree);
    }
    EXPECT_EQ(answer_of(st), "removing " + fs::path_to_utf8(tree) + ": " + std::string(fs::kMountUntold));
    EXPECT_EQ(pbtest::contents_of(tree), before);
}

// A btrfs subvolume is a folder with a device of its own on the mount that
// holds it, not a mount point: an instance holding one goes whole, and so
// does an instance whose own folder is one. As root, on a btrfs image made
// for the test.
TEST(FsRemoveTree, ABtrfsSubvolumeIsNoMountPoint) {
    if (std::system("command -v mkfs.btrfs >/dev/null 2>&1 && command -v btrfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mkfs.btrfs here (btrfs-progs); FsMount.OneMountByItsNumberElseByItsDevice stands in";
    TempDir t;
    const char* row = "btrfs, root";
    auto got = in_space(MountSpace::Root, row, [&]() -> Json {
        const auto image = t / "btrfs.img", vol = t / "vol";
        std::filesystem::create_directories(vol);
        { std::ofstream(image).close(); }
        std::filesystem::resize_file(image, 256u << 20);
        auto quiet = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
        if (!quiet("mkfs.btrfs -q " + image.string())) return {{"skip", "mkfs.btrfs failed"}};
        if (!quiet("mount -o loop " + image.string() + " " + vol.string()))
            return {{"skip", "cannot mount a loop image"}};
        const auto holding = vol / "holding", own = vol / "own";
        pbtest::write_file(holding / "instance.json", "{}");
        std::filesystem::create_directories(holding / ".minecraft");
        if (!quiet("btrfs subvolume create " + (holding / ".minecraft/saves").string()) ||
            !quiet("btrfs subvolume create " + own.string()))
            return {{"skip", "cannot make a subvolume"}};
        pbtest::write_file(holding / ".minecraft/saves/World/level.dat", "level");
        pbtest::write_file(own / "instance.json", "{}");
        pbtest::write_file(own / ".minecraft/saves/World/level.dat", "level");
        Json out;
        out["devices differ"] = fs::probe(holding / ".minecraft/saves")->id.device != fs::probe(holding)->id.device;
        out["own"] = answer_of(fs::check_not_mount_point(own));
        out["holding"] = answer_of(fs::remove_tree(holding));
        out["own removed"] = answer_of(fs::remove_tree(own));
        out["left"] = pbtest::names_in(vol);
        (void)pbtest::unmount(vol);
        return out;
    });
    if (!got || skipped(*got, row)) return;
    EXPECT_TRUE((*got)["devices differ"].get<bool>()) << got->dump();
    EXPECT_EQ((*got)["own"], "removed");
    EXPECT_EQ((*got)["holding"], "removed");
    EXPECT_EQ((*got)["own removed"], "removed");
    EXPECT_EQ((*got)["left"], Json::array());
}

// A mount whose file system does not answer (a network share whose server is
// gone, an sshfs or a cloud drive whose daemon hangs: here a FUSE mount whose
// daemon is stopped) inside what is removed is passed at once, without
// waiting for it: the removal answers that it left it, and everything else
// is gone.
TEST(FsRemoveTree, AMountThatDoesNotAnswerIsPassedAtOnce) {
    for (auto space : {MountSpace::Root, MountSpace::User}) {
        const std::string row = std::string("FUSE, ") + pbtest::to_string(space);
        SCOPED_TRACE(row);
        TempDir t;
        const auto tree = t / "tree", saves = tree / ".minecraft" / "saves";
        auto got = in_space(space, row.c_str(), [&]() -> Json {
            pbtest::write_file(tree / "instance.json", "{}");
            pbtest::write_file(tree / ".minecraft/mods/a.jar", "jar");
            pbtest::write_file(t / "shared/World/level.dat", "level");
            std::filesystem::create_directories(saves);
            auto fuse = pbtest::mount_stopped_fuse(t / "shared", saves);
            if (fuse.daemon < 0) return {{"skip", fuse.why_not}};
            auto removal = std::async(std::launch::async, [&] { return answer_of(fs::remove_tree(tree)); });
            // Generous: a removal that waits for the mount waits for ever.
            const bool answered = removal.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            pbtest::end_fuse(fuse); // what waits for the mount fails now
            Json out{{"answered in time", answered}, {"answer", removal.get()}};
            (void)::umount2(saves.c_str(), MNT_DETACH);
            out["tree"] = pbtest::names_in(tree);
            out["game"] = pbtest::names_in(tree / ".minecraft");
            out["shared"] = pbtest::contents_of(t / "shared");
            return out;
        });
        if (!got || skipped(*got, row.c_str())) continue;
        EXPECT_TRUE((*got)["answered in time"].get<bool>()) << got->dump();
        EXPECT_EQ((*got)["answer"], "removing " + fs::path_to_utf8(saves) + ": " + std::string(fs::kMountedThere));
        EXPECT_EQ((*got)["tree"], Json::array({".minecraft"}));
        EXPECT_EQ((*got)["game"], Json::array({"saves"}));
        EXPECT_EQ((*got)["shared"], Json::array({"World 755", "World/level.dat 644: level"}));
    }
}

namespace {

// The shared folder bound over the game folder's saves once the removal is
// about to remove that (emptied) folder: a mount made while a removal runs.
std::filesystem::path g_shared, g_saves;
int mount_before_removal(std::string_view call, const std::filesystem::path& p, const std::filesystem::path&) {
    if (call == "remove" && p == "saves" && !g_shared.empty()) {
        (void)pbtest::bind_mount(g_shared, g_saves);
        g_shared.clear();
    }
    return 0;
}

} // namespace

// The root of a mount is the mount's: a removal never changes its mode. Not
// when it keeps the removal out (a shared folder at 0000, removed by a
// process that permissions bind), nor when it was mounted after the removal
// looked at its folder (a read-only shared folder bound there while the
// removal ran: its folder can no longer be removed).
TEST(FsRemoveTree, TheRootOfAMountKeepsItsMode) {
    enum class When { Before, During };
    struct Case {
        const char* name;
        When when;
        unsigned mode;
        MountSpace space;
    };
    for (const auto& c : {Case{"bound before, 0000, root", When::Before, 0000, MountSpace::Root},
                          Case{"bound before, 0000, user namespace", When::Before, 0000, MountSpace::User},
                          Case{"bound during, 0555, root", When::During, 0555, MountSpace::Root},
                          Case{"bound during, 0555, user namespace", When::During, 0555, MountSpace::User}}) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const auto tree = t / "tree", saves = tree / ".minecraft" / "saves", shared = t / "shared";
        auto got = in_space(c.space, c.name, [&]() -> Json {
            pbtest::write_file(tree / "instance.json", "{}");
            pbtest::write_file(shared / "World/level.dat", "level");
            std::filesystem::create_directories(saves);
            ::chmod(shared.c_str(), c.mode);
            std::string answer;
            if (c.when == When::Before) {
                if (auto why = pbtest::bind_mount(shared, saves)) return {{"skip", *why}};
                answer = pbtest::bound_by_permissions([&] { return answer_of(fs::remove_tree(tree)); });
            } else {
                g_shared = shared;
                g_saves = saves;
                fs::set_fault_seam(mount_before_removal);
                answer = answer_of(fs::remove_tree(tree));
                fs::set_fault_seam(nullptr);
                if (!g_shared.empty()) return {{"skip", "the removal did not reach the saves folder"}};
            }
            Json out{{"answer", answer}, {"mode", fmt::format("{:04o}", fs::probe(saves)->mode)}};
            (void)pbtest::unmount(saves);
            out["shared"] = fmt::format("{:04o}", fs::probe(shared)->mode);
            return out;
        });
        if (!got || skipped(*got, c.name)) continue;
        const auto mode = fmt::format("{:04o}", c.mode);
        EXPECT_EQ((*got)["mode"], mode) << got->dump();
        EXPECT_EQ((*got)["shared"], mode);
        const std::string why =
            c.when == When::Before ? std::string(fs::kMountedThere) : "Device or resource busy (os error 16)";
        EXPECT_EQ((*got)["answer"], "removing " + fs::path_to_utf8(saves) + ": " + why);
    }
}
#endif
