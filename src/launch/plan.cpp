// The launch's command line from records and gathered facts, without the disk.
#include "launch/plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "launch/args.hpp"
#include "paths/paths.hpp"

namespace pb::launch {
namespace {

// These two fill the launcher_name and launcher_version placeholders.
constexpr std::string_view kLauncherName = "Pebblehorn";
constexpr std::string_view kLauncherVersion = "1.0.1";

// Paths become UTF-8 text through lossy_utf8, so every placeholder value is a plain string.
std::string path_text(const stdfs::path& p) { return lossy_utf8(fs::path_to_utf8(p)); }

std::string classpath_text(const LaunchFacts& facts) {
    std::vector<std::string> entries;
    for (const auto& p : facts.files.classpath) entries.push_back(path_text(p));
    return fmt::format("{}", fmt::join(entries, facts.os->classpath_sep));
}

// The asset index's own id wins, then the description's assets field, and "legacy" when neither is
// set.
std::string asset_id(const mojang::VersionJson& v) {
    if (v.asset_index) return v.asset_index->id;
    if (v.assets) return *v.assets;
    return "legacy";
}

} // namespace

stdfs::path game_assets_dir(const mojang::VersionJson& version, const LaunchFolders& folders) {
    const std::string id = asset_id(version);
    // For example, an id "x" gives assets_dir/virtual/x, while "legacy" or "pre-1.6" give
    // game_dir/resources.
    return id == "legacy" || id == "pre-1.6" ? folders.game_dir / "resources" : folders.assets_dir / "virtual" / id;
}

namespace {

// Every placeholder the arguments may name, with fixed fallbacks: "release" for a missing version
// type, 1280x720 for an unset resolution, and "{}" for user properties. auth_session carries the
// access token as well.
Substitutions substitutions(const Instance& instance, const accounts::GameSession& session,
                            const mojang::VersionJson& v, const Settings& settings, const LaunchFacts& facts) {
    const auto& dirs = facts.folders;
    std::string assets_index = asset_id(v);
    const stdfs::path game_assets = game_assets_dir(v, dirs);
    return {
        {"auth_player_name", session.username},
        {"version_name", v.id},
        {"game_directory", path_text(dirs.game_dir)},
        {"assets_root", path_text(dirs.assets_dir)},
        {"game_assets", path_text(game_assets)},
        {"assets_index_name", assets_index},
        {"auth_uuid", session.uuid},
        {"auth_access_token", session.access_token},
        {"auth_session", session.access_token},
        {"auth_xuid", session.xuid},
        {"clientid", settings.microsoftClientId},
        {"user_type", session.user_type},
        {"user_properties", "{}"},
        {"version_type", v.type.value_or("release")},
        {"natives_directory", path_text(dirs.natives_dir)},
        {"launcher_name", std::string(kLauncherName)},
        {"launcher_version", std::string(kLauncherVersion)},
        {"classpath", classpath_text(facts)},
        {"classpath_separator", std::string(facts.os->classpath_sep)},
        {"library_directory", path_text(dirs.libraries_dir)},
        {"resolution_width", instance.width ? std::to_string(*instance.width) : "1280"},
        {"resolution_height", instance.height ? std::to_string(*instance.height) : "720"},
    };
}

// The rules of ruled arguments see the launch's features and operating system.
struct ArgContext {
    // Only references are held, so a context must not outlive the map, features and constants it
    // was built from; plan keeps all three as locals for its whole call.
    const Substitutions& map;
    const mojang::Features& features;
    const platform::OsConstants& os;

    // Ruled arguments are first filtered by the features and operating system, then each remaining
    // text has its placeholders filled.
    void append(std::vector<std::string>& out, const std::vector<mojang::Arg>& list) const {
        append_texts(out, flatten_args(list, features, os));
    }
    void append_texts(std::vector<std::string>& out, const std::vector<std::string>& texts) const {
        for (const auto& a : texts) out.push_back(substitute(map, a));
    }
};

void version_jvm_args(std::vector<std::string>& out, const mojang::VersionJson& v, const ArgContext& ctx) {
    // A non-empty jvm list replaces the fallback below entirely.
    if (v.arguments && !v.arguments->jvm.empty()) return ctx.append(out, v.arguments->jvm);
    out.push_back(substitute(ctx.map, "-Djava.library.path=${natives_directory}"));
    out.push_back("-cp");
    // The lookup cannot miss, because substitutions always adds "classpath".
    out.push_back(ctx.map.find("classpath")->second);
}

void logging_args(std::vector<std::string>& out, const mojang::VersionJson& v, const LaunchFacts& facts) {
    // Nothing is added unless the description names a client logging argument and the
    // configuration file was found on disk.
    if (!v.logging || !v.logging->client || !facts.files.log_config) return;
    // "${path}" is the only placeholder here, put in once.
    out.push_back(substitute({{"path", path_text(*facts.files.log_config)}}, v.logging->client->argument));
}

// The cosmetics file and the backend for the client mod. A backend address
// that is neither https nor plain http to this machine is not handed on.
void client_mod_args(std::vector<std::string>& out, const Instance& instance, const Settings& settings,
                     const LaunchFacts& facts) {
    // Both options are left out unless the instance has the mod switched on and the mod supports
    // it.
    if (!instance.pebblehornMod || !client_mod::is_supported(instance)) return;
    out.push_back("-Dpebblehorn.cosmetics=" + path_text(facts.folders.cosmetics_file));
    std::string backend = backend_base_url(settings.backendUrl);
    if (backend_url_allowed(backend)) out.push_back("-Dpebblehorn.backend=" + backend);
}

void game_args(std::vector<std::string>& out, const mojang::VersionJson& v, const ArgContext& ctx) {
    // When a description has both the old single string and a non-empty game list, the list wins;
    // the string is split only when no list is there.
    bool has_game_list = v.arguments && !v.arguments->game.empty();
    if (v.minecraft_arguments) {
        if (has_game_list) ctx.append(out, v.arguments->game);
        else ctx.append_texts(out, split_args(*v.minecraft_arguments));
    } else if (v.arguments) {
        // Without the old string, the game list is used even when it is empty, which adds nothing.
        ctx.append(out, v.arguments->game);
    }
}

} // namespace

Result<GameCommand> plan(const Instance& instance, const accounts::GameSession& session,
                         const mojang::VersionJson& v, const Settings& settings,
                         const std::optional<std::string>& server, const LaunchFacts& facts) {
    const auto map = substitutions(instance, session, v, settings, facts);
    // The resolution rules only pass when both width and height are set.
    const mojang::Features features = {{"has_custom_resolution", instance.width && instance.height}};
    const ArgContext ctx{map, features, *facts.os};

    GameCommand command;
    auto& args = command.args;
    // The order is fixed: heap limits, the player's JVM options, the version's JVM options,
    // logging, client mod, main class, game arguments, resolution, server.
    args.push_back(fmt::format("-Xmx{}M", instance.memoryMb));
    // The starting heap is half the maximum but never under 512: 4096 gives 2048, and 800 gives
    // 512 because 400 is less.
    args.push_back(fmt::format("-Xms{}M", std::max<uint32_t>(instance.memoryMb / 2, 512)));
    for (auto& a : player_jvm_args(instance, settings)) args.push_back(std::move(a));
    version_jvm_args(args, v, ctx);
    logging_args(args, v, facts);
    client_mod_args(args, instance, settings, facts);
    // All JVM options are built before this check, but a failure here returns only the error.
    if (!v.main_class) return Error("version has no main class");
    // The main class's index lets callers tell the JVM options from the game arguments.
    command.main_class_at = args.size();
    args.push_back(*v.main_class);
    game_args(args, v, ctx);
    // Only descriptions without an arguments block take the resolution as flags; the newer style
    // gets it through the has_custom_resolution rule. The height falls back to 720 when only the
    // width is set.
    if (!v.arguments && instance.width) {
        args.insert(args.end(), {"--width", std::to_string(*instance.width), "--height",
                                 instance.height ? std::to_string(*instance.height) : "720"});
    }
    // A server that is blank or only whitespace is ignored. Any error from server_args ends the
    // plan.
    if (server && !trim(*server).empty()) {
        PB_ASSIGN(auto extra, server_args(*server, v.arguments.has_value()));
        args.insert(args.end(), extra.begin(), extra.end());
    }
    command.game_dir = facts.folders.game_dir;
    command.env = facts.env;
    return command;
}

} // namespace pb::launch
