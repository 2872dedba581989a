#include "host/start.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/setup.hpp"
#include "core/fs.hpp"
#include "host/asset_scope.hpp"
#include "platform/self_exe.hpp"
#include "platform/user_dirs.hpp"

namespace pb::host {
StartNotice start_failure(std::string_view why) {
    return {"error while running Pebblehorn: " + std::string(why), "Pebblehorn cannot start.", std::string(why), true};
}

StartNotice page_lost(std::string_view why) {
    return {"error while running Pebblehorn: " + std::string(why), "Pebblehorn has to close.", std::string(why), true};
}

StartNotice setup_failure(const Error& error) {
    const std::string text = error.to_string();
    return {"Failed to setup app: " + text, "Pebblehorn cannot start.", text, true};
}

StartNotice already_running(const Error& error) {
    const std::string text = error.to_string();
    return {text, "Pebblehorn is already running.", text, false};
}

void tell(const StartNotice& notice, bool automation, const ShowNotice& show) {
    std::fprintf(stderr, "%s\n", notice.line.c_str());
    std::fflush(stderr);
    if (!automation && show) show(notice);
}

void fail_start(const StartNotice& notice, bool automation, const ShowNotice& show) {
    tell(notice, automation, show);
    end_process(1);
}

void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

std::filesystem::path beside_executable(std::string_view name) {
    auto exe = platform::self_exe();
    return exe ? exe->parent_path() / fs::path_from_utf8(std::string(name)) : std::filesystem::path();
}

std::optional<StartNotice> run_setup_step(events::EventSink& events) {
    app::SetupHost host;
    host.events = &events;
    host.resource_dir = beside_executable("resources");
    host.allow_asset_dir = [](const std::filesystem::path& dir) { allow_asset_dir(dir); };
    if (auto st = app::setup(host); !st) return setup_failure(st.error());
    return std::nullopt;
}

bool developer_tools_wanted() {
#ifdef NDEBUG
    return false;
#else
    return platform::env_var("PEBBLEHORN_DEVTOOLS") == "1";
#endif
}

} // namespace pb::host
