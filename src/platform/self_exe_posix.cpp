#include "platform/self_exe.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/watch.hpp"

namespace pb::platform {
namespace {
std::atomic<void (*)()> g_before_restart{nullptr};
}

void set_before_restart(void (*hook)()) { g_before_restart = hook; }

std::vector<std::string> own_arguments(int argc, char** argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

Result<std::filesystem::path> self_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error::from_system(ec).context("finding the running program");
    return p;
}

bool self_update_allowed(const std::filesystem::path& exe) {
    static constexpr std::string_view kManaged[] = {"/usr/", "/bin/", "/sbin/", "/lib/", "/snap/", "/nix/store/",
                                                    "/gnu/store/"};
    const std::string p = exe.lexically_normal().string();
    if (p.rfind("/usr/local/", 0) == 0) return true;
    for (auto prefix : kManaged)
        if (p.rfind(prefix, 0) == 0) return false;
    return true;
}

Error restart_self(const std::filesystem::path& exe) {
    // Checked here, where a failure can still be answered: a watched program
    // is started by its watcher once this process has ended.
    if (::access(exe.c_str(), X_OK) != 0) return Error::from_errno(errno).context("starting " + exe.string());
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) args.push_back(exe.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (auto hook = g_before_restart.load()) hook();
    // Not fflush(nullptr): that also takes the lock of standard input, which a
    // thread blocked reading it holds.
    std::fflush(stdout);
    std::fflush(stderr);
    // A watched program is started again by its watcher, in the watcher's
    // place: replaced here, the process would become a second watcher of its
    // own new child, and (from any thread but the first) lose its tie to the
    // first watcher, running on when that one is ended.
    if (restart_by_watcher(exe.string())) std::_Exit(0);
    ::execv(exe.c_str(), argv.data());
    return Error::from_errno(errno).context("starting " + exe.string());
}

} // namespace pb::platform
