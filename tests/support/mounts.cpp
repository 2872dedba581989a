/*
 * Runs test bodies in a forked child that first enters a mount namespace of its own, so bind,
 * tmpfs and stopped-FUSE mounts made there end with that child. in_mount_space passes the body's
 * text back through answer_of_child, tagged with one letter so that a skip can be told apart from
 * an answer; the mount helpers are meant to be called inside that body. contents_of turns a folder
 * into sorted text lines for before-and-after comparisons. On Windows every call reports that
 * there are no mounts.
 */
#include "support/mounts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "support/child_process.hpp"
#include "support/testing.hpp"

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace pbtest {

std::vector<std::string> contents_of(const fs::path& dir) {
    std::vector<std::string> out;
    // With the error_code form, a missing folder gives an end iterator instead of throwing, so the
    // result is empty.
    std::error_code missing;
    for (const auto& e : fs::recursive_directory_iterator(dir, missing)) {
        auto info = pb::fs::probe(e.path());
        auto rel = pb::fs::path_to_utf8(e.path().lexically_relative(dir));
        // The mode is printed in octal, and as 0 when the probe fails; only regular files get
        // their text appended.
        auto line = fmt::format("{} {:o}", rel, info ? info->mode : 0);
        if (info && info->kind == pb::fs::Kind::File) line += ": " + read_file(e.path());
        out.push_back(std::move(line));
    }
    // Sorting makes the lines independent of the order in which the directory is iterated.
    std::sort(out.begin(), out.end());
    return out;
}

const char* to_string(MountSpace space) { return space == MountSpace::Root ? "root's own" : "a user namespace"; }

#ifdef _WIN32
MountSpaceRun in_mount_space(MountSpace, const std::function<std::string()>&) {
    return {"Windows has no mount namespaces", ""};
}
std::optional<std::string> bind_mount(const fs::path&, const fs::path&) { return "no mounts on Windows"; }
std::optional<std::string> mount_tmpfs(const fs::path&) { return "no mounts on Windows"; }
std::optional<std::string> unmount(const fs::path&) { return "no mounts on Windows"; }
StoppedFuse mount_stopped_fuse(const fs::path&, const fs::path&) { return {-1, "no FUSE on Windows"}; }
void end_fuse(const StoppedFuse&) {}
#else
namespace {

// Reads errno when it is called, so it must come right after the failing call, before anything
// else can change errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_text(const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.close();
    // The stream's state after close tells whether both the write and the close succeeded; the
    // /proc map files reject a bad write this way.
    return static_cast<bool>(out);
}

// Enters a mount namespace of this (single-threaded, forked) process's own,
// in which nothing it mounts reaches any other; the reason when it cannot.
std::optional<std::string> enter(MountSpace space) {
    if (space == MountSpace::Root) {
        // Gives a skip reason up front instead of trying an unshare that an ordinary user cannot
        // make.
        if (::geteuid() != 0) return "needs root";
        if (::unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)");
    } else {
        // The ids are read before unshare, because inside the new user namespace they stay
        // unmapped until uid_map is written.
        const auto uid = ::geteuid();
        const auto gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // "deny" must reach setgroups before an unprivileged process may write gid_map. Each map
        // gives the one outside id the id 0 inside; for uid 1000 the line is "0 1000 1".
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failure("mapping the user into its namespace");
    }
    // Recursively marks every mount private, so mounts made afterwards do not propagate back to
    // the parent namespace where "/" is shared.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("making the mounts private");
    return std::nullopt;
}

} // namespace

MountSpaceRun in_mount_space(MountSpace space, const std::function<std::string()>& body) {
    // The child's first letter says whether it skipped (S) or answered (A).
    auto text = answer_of_child([&]() -> std::string {
        // A failed entry becomes "S" plus the reason, and the body is not run.
        if (auto why = enter(space)) return "S" + *why;
        try {
            return "A" + body();
        } catch (const std::exception& e) {
            // An exception still counts as an answer, so the test sees its message rather than a
            // child with no answer.
            return std::string("Athe child failed: ") + e.what();
        }
    });
    // No text, or empty text, means the child died or wrote nothing, and that is reported as the
    // answer rather than as a skip.
    if (!text || text->empty()) return {std::nullopt, "the child ended without an answer"};
    // A skip fills `skipped` and leaves `answer` empty; otherwise the letter is dropped and the
    // rest is the answer.
    if ((*text)[0] == 'S') return {"no mount namespace of " + std::string(to_string(space)) + ": " + text->substr(1), ""};
    return {std::nullopt, text->substr(1)};
}

std::optional<std::string> bind_mount(const fs::path& from, const fs::path& at) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failure("mount --bind " + at.string());
    return std::nullopt;
}

std::optional<std::string> mount_tmpfs(const fs::path& at) {
    if (::mount("pbtest", at.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0)
        return failure("mount -t tmpfs " + at.string());
    return std::nullopt;
}

std::optional<std::string> unmount(const fs::path& at) {
    if (::umount2(at.c_str(), 0) != 0) return failure("umount " + at.string());
    return std::nullopt;
}

StoppedFuse mount_stopped_fuse(const fs::path& from, const fs::path& at) {
    // Asks a shell whether bindfs is on PATH, so that a missing tool becomes a reason instead of a
    // failed exec.
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) return {-1, "no bindfs here"};
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return {-1, "no /dev/fuse here"};
    // The mount that holds the parent folder; the loop below treats `at` as mounted once it
    // reports a different mount.
    auto outside = pb::fs::mount_of(at.parent_path());
    if (!outside) return {-1, outside.error().to_string()};
    pid_t pid = ::fork();
    // In the child, output goes to /dev/null and bindfs runs in the foreground (-f), so this pid
    // is the daemon itself; exit code 127 means the exec failed.
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("bindfs", "bindfs", "-f", from.c_str(), at.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return {-1, failure("fork")};
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        auto m = pb::fs::mount_of(at);
        // Once the mount is in place, SIGSTOP freezes the daemon, so requests on that file system
        // hang instead of failing.
        if (m && *m != *outside) {
            ::kill(pid, SIGSTOP);
            return {pid, ""};
        }
        // bindfs exiting before the mount appeared means FUSE refused it; WNOHANG keeps the poll
        // from blocking.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return {-1, "bindfs could not mount (FUSE refused here)"};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After a minute without a mount, the daemon is killed and reaped before the reason is
    // returned.
    end_fuse({pid, ""});
    return {-1, "bindfs did not mount within a minute"};
}

void end_fuse(const StoppedFuse& fuse) {
    // -1, or any value that is not positive, means there is no daemon to end; otherwise SIGKILL
    // ends it even while stopped, and waitpid reaps it.
    if (fuse.daemon <= 0) return;
    ::kill(fuse.daemon, SIGKILL);
    ::waitpid(fuse.daemon, nullptr, 0);
}
#endif

} // namespace pbtest
