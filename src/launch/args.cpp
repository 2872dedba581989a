#include "launch/args.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "accounts/wardrobe.hpp"
#include "client_mod/client_mod.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "paths/archive.hpp"
#include "paths/paths.hpp"
#include "platform/os_constants.hpp"

namespace pb::launch {
namespace {

constexpr std::string_view kLauncherName = "Pebblehorn";
constexpr std::string_view kLauncherVersion = "1.0.1";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string path_text(const stdfs::path& p) { return lossy_utf8(p.native()); }

std::string classpath_text(const PreparedLaunch& prepared) {
    std::vector<std::string> entries;
    for (const auto& p : prepared.files.classpath) entries.push_back(path_text(p));
    if (auto jar = mojang::version_jar_path(prepared.version)) {
        std::error_code ec;
        if (stdfs::exists(*jar, ec)) entries.push_back(path_text(*jar));
    }
    return fmt::format("{}", fmt::join(entries, platform::host_os().classpath_sep));
}

std::string asset_id(const mojang::VersionJson& v) {
    if (v.asset_index) return v.asset_index->id;
    if (v.assets) return *v.assets;
    return "legacy";
}

Substitutions substitutions(const Instance& instance, const accounts::GameSession& session,
                            const PreparedLaunch& prepared, const Settings& settings, const stdfs::path& game_dir,
                            const stdfs::path& natives_dir) {
    const auto& v = prepared.version;
    std::string assets_index = asset_id(v);
    stdfs::path game_assets = (assets_index == "legacy" || assets_index == "pre-1.6")
                                  ? game_dir / "resources"
                                  : mojang::assets_dir() / "virtual" / assets_index;
    return {
        {"auth_player_name", session.username},
        {"version_name", v.id},
        {"game_directory", path_text(game_dir)},
        {"assets_root", path_text(mojang::assets_dir())},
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
        {"natives_directory", path_text(natives_dir)},
        {"launcher_name", std::string(kLauncherName)},
        {"launcher_version", std::string(kLauncherVersion)},
        {"classpath", classpath_text(prepared)},
        {"classpath_separator", std::string(platform::host_os().classpath_sep)},
        {"library_directory", path_text(mojang::libraries_dir())},
        {"resolution_width", instance.width ? std::to_string(*instance.width) : "1280"},
        {"resolution_height", instance.height ? std::to_string(*instance.height) : "720"},
    };
}

void append_substituted(std::vector<std::string>& out, const std::vector<std::string>& in, const Substitutions& map) {
    for (const auto& a : in) out.push_back(substitute(map, a));
}

std::vector<std::string> version_jvm_args(const mojang::VersionJson& v, const mojang::Features& features,
                                          const Substitutions& map) {
    std::vector<std::string> out;
    if (v.arguments && !v.arguments->jvm.empty()) {
        append_substituted(out, flatten_args(v.arguments->jvm, features), map);
        return out;
    }
    out.push_back(substitute(map, "-Djava.library.path=${natives_directory}"));
    out.push_back("-cp");
    out.push_back(map.find("classpath")->second);
    return out;
}

Result<std::vector<std::string>> logging_args(const mojang::VersionJson& v) {
    if (!v.logging || !v.logging->client) return std::vector<std::string>{};
    const auto& client = *v.logging->client;
    PB_ASSIGN(auto file, safe_join(mojang::assets_dir() / "log_configs", client.file.id));
    std::error_code ec;
    if (!stdfs::exists(file, ec)) return std::vector<std::string>{};
    // "${path}" is the only placeholder here, put in once.
    return std::vector<std::string>{substitute({{"path", path_text(file)}}, client.argument)};
}

// The cosmetics file and the backend for the client mod. A backend address
// that is neither https nor plain http to this machine is not handed on.
std::vector<std::string> client_mod_args(const Instance& instance, const Settings& settings) {
    std::vector<std::string> out;
    if (!instance.pebblehornMod || !client_mod::is_supported(instance)) return out;
    out.push_back("-Dpebblehorn.cosmetics=" + path_text(wardrobe::cosmetics_path()));
    std::string backend = backend_base_url(settings.backendUrl);
    if (backend_url_allowed(backend)) out.push_back("-Dpebblehorn.backend=" + backend);
    return out;
}

std::vector<std::string> game_args(const mojang::VersionJson& v, const mojang::Features& features,
                                   const Substitutions& map) {
    std::vector<std::string> out;
    bool has_game_list = v.arguments && !v.arguments->game.empty();
    if (v.minecraft_arguments) {
        append_substituted(out, has_game_list ? flatten_args(v.arguments->game, features)
                                              : split_args(*v.minecraft_arguments),
                           map);
    } else if (v.arguments) {
        append_substituted(out, flatten_args(v.arguments->game, features), map);
    }
    return out;
}

} // namespace

std::vector<std::string> split_args(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            else cur += c;
            ++i;
            continue;
        }
        if (size_t ws = unicode_space_len(text, i)) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
            i += ws;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else cur += c;
        ++i;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

std::string substitute(const Substitutions& map, std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find("${", i);
        if (open == std::string_view::npos) break;
        size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) break;
        auto it = map.find(text.substr(open + 2, close - open - 2));
        if (it == map.end()) {
            // Not ours: keep the "$" and look again from the next character.
            out.append(text.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        out.append(text.substr(i, open - i));
        out.append(it->second);
        i = close + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

std::vector<std::string> flatten_args(const std::vector<mojang::Arg>& list, const mojang::Features& features) {
    std::vector<std::string> out;
    for (const auto& a : list) {
        if (const auto* s = std::get_if<std::string>(&a)) {
            out.push_back(*s);
            continue;
        }
        const auto& ruled = std::get<mojang::RuledArg>(a);
        if (mojang::rules_allow(ruled.rules, features))
            out.insert(out.end(), ruled.value.begin(), ruled.value.end());
    }
    return out;
}

std::vector<std::string> player_jvm_args(const Instance& instance, const Settings& settings) {
    const std::string& text = trim(instance.jvmArgs).empty() ? settings.defaultJvmArgs : instance.jvmArgs;
    std::vector<std::string> out;
    auto args = split_args(text);
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // A bare -cp or -classpath takes the next argument as its value: drop both.
        if (a == "-cp" || a == "-classpath") {
            ++i;
            continue;
        }
        if (starts_with(a, "-cp") || starts_with(a, "-Djava.library.path") || starts_with(a, "-jar")) continue;
        out.push_back(a);
    }
    return out;
}

Status unpack_natives(const std::vector<mojang::NativeJar>& natives, const stdfs::path& natives_dir) {
    fs::remove_tree_quiet(natives_dir);
    std::error_code ec;
    stdfs::create_directories(natives_dir, ec);
    if (ec) return Error::from_system(ec).context("creating " + natives_dir.string());
    for (const auto& n : natives) {
        auto want = [&](std::string_view name) {
            if (starts_with(name, "META-INF")) return false;
            return std::none_of(n.exclude.begin(), n.exclude.end(),
                                [&](const std::string& p) { return starts_with(name, p); });
        };
        PB_TRY(archive::unpack(n.jar, natives_dir, want));
    }
    return {};
}

std::string arg_file_text(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += '"';
        for (char c : a) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\f': out += "\\f"; break;
            default: out += c;
            }
        }
        out += "\"\n";
    }
    return out;
}

Result<std::vector<std::string>> server_args(std::string_view address, bool modern) {
    std::string a = trim(address);
    bool ok = !a.empty() && a.front() != '-' && std::all_of(a.begin(), a.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '_';
    });
    if (!ok) return Error("Invalid server address");
    if (modern) return std::vector<std::string>{"--quickPlayMultiplayer", a};
    auto colon = a.find(':');
    std::string host = a.substr(0, colon);
    std::string port = colon == std::string::npos ? "25565" : a.substr(colon + 1);
    return std::vector<std::string>{"--server", host, "--port", port};
}

Result<GameCommand> build_args(const Instance& instance, const accounts::GameSession& session,
                               const PreparedLaunch& prepared, const Settings& settings,
                               const std::optional<std::string>& server) {
    const auto& v = prepared.version;
    PB_ASSIGN(auto game_dir, instances::game_dir(instance.id));
    PB_ASSIGN(auto inst_dir, instance_dir(instance.id));
    std::error_code ec;
    stdfs::create_directories(game_dir, ec);
    if (ec) return Error::from_system(ec).context("creating " + game_dir.string());
    auto natives_dir = inst_dir / "natives";
    PB_TRY(unpack_natives(prepared.files.natives, natives_dir));

    const auto map = substitutions(instance, session, prepared, settings, game_dir, natives_dir);
    const mojang::Features features = {{"has_custom_resolution", instance.width && instance.height}};

    std::vector<std::string> args;
    args.push_back(fmt::format("-Xmx{}M", instance.memoryMb));
    args.push_back(fmt::format("-Xms{}M", std::max<uint32_t>(instance.memoryMb / 2, 512)));
    for (auto& a : player_jvm_args(instance, settings)) args.push_back(std::move(a));
    for (auto& a : version_jvm_args(v, features, map)) args.push_back(std::move(a));
    PB_ASSIGN(auto logging, logging_args(v));
    for (auto& a : logging) args.push_back(std::move(a));
    for (auto& a : client_mod_args(instance, settings)) args.push_back(std::move(a));
    if (!v.main_class) return Error("version has no main class");
    const size_t main_class_at = args.size();
    args.push_back(*v.main_class);
    for (auto& a : game_args(v, features, map)) args.push_back(std::move(a));
    if (!v.arguments && instance.width) {
        args.insert(args.end(), {"--width", std::to_string(*instance.width), "--height",
                                 instance.height ? std::to_string(*instance.height) : "720"});
    }
    if (server && !trim(*server).empty()) {
        PB_ASSIGN(auto extra, server_args(*server, v.arguments.has_value()));
        args.insert(args.end(), extra.begin(), extra.end());
    }
    return GameCommand{std::move(args), std::move(game_dir), main_class_at};
}

} // namespace pb::launch
