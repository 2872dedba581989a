/*
 * Runs the installer in stages: it checks the arguments, the payload and the program folder, then
 * waits up to `wait_bound` for the process being updated to end. Next it writes the payload files
 * in order and, when a restart is asked, starts the first one with the given arguments. Each stage
 * reports through `say` and returns its own code: kBadArguments, kInstallFailed, kStillRunning or
 * kRestartFailed.
 */
#include "setup.hpp"

#include <fmt/format.h>

#include "core/fs.hpp"
#include "platform/handover.hpp"

namespace pb::winsetup {
namespace {

using namespace platform::setup;

// Writes each file atomically over the one there (a copy that something still
// runs is moved aside by the file layer and removed by the program later).
Status install_files(const std::filesystem::path& dir, std::span<const PayloadFile> files,
                     const std::function<void(const std::string&)>& say) {
    // The first failure stops the loop, so files written before it stay installed and later ones
    // are not written.
    for (const auto& f : files) {
        const auto target = dir / fs::path_from_utf8(f.name);
        fs::PendingFile file(target);
        PB_TRY_CTX(file.open(0755), "writing " + fs::path_to_utf8(target));
        PB_TRY_CTX(fs::write_all(file.fd(), f.bytes), "writing " + fs::path_to_utf8(target));
        PB_TRY_CTX(file.commit(), "replacing " + fs::path_to_utf8(target));
        say(fmt::format("installed {}", fs::path_to_utf8(target)));
    }
    return {};
}

std::string duration_text(std::chrono::milliseconds d) {
    // Whole seconds print as seconds: 30000 ms gives "30 seconds", while 1500 gives "1500 ms".
    if (d.count() % 1000 == 0) return fmt::format("{} seconds", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

} // namespace

int run(const std::vector<std::string>& args, std::span<const PayloadFile> files,
        const std::function<void(const std::string&)>& say, std::chrono::milliseconds wait_bound) {
    auto request = parse_arguments(args);
    if (!request) {
        say(request.error().to_string());
        return kBadArguments;
    }
    // This check also keeps `files.front()` valid for the restart step below.
    if (files.empty()) {
        say("this installer carries no files");
        return kInstallFailed;
    }
    if (fs::kind_of(request->dir, fs::Follow::Yes) != fs::Kind::Dir) {
        say(fmt::format("the program folder {} does not exist", fs::path_to_utf8(request->dir)));
        return kInstallFailed;
    }
    say(fmt::format("waiting for process {} to end", request->wait_pid));
    auto ended = platform::wait_for_end(request->wait_pid, wait_bound);
    // `ended` holds an error when waiting failed and false when the bound passed. Both cases
    // return before any file is touched.
    if (!ended || !*ended) {
        say(ended ? fmt::format("process {} did not end within {}; nothing was installed", request->wait_pid,
                                duration_text(wait_bound))
                  : ended.error().to_string());
        return kStillRunning;
    }
    say(fmt::format("process {} ended", request->wait_pid));
    if (auto st = install_files(request->dir, files, say); !st) {
        say(st.error().to_string());
        return kInstallFailed;
    }
    if (!request->restart) return kInstalled;
    const auto program = request->dir / fs::path_from_utf8(files.front().name);
    say(fmt::format("starting {}", fs::path_to_utf8(program)));
    if (auto st = platform::start_inheriting(program, request->restart_args); !st) {
        say(st.error().to_string());
        return kRestartFailed;
    }
    return kInstalled;
}

} // namespace pb::winsetup
