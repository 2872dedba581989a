/*
 * Builds the pieces of the game's command line. It splits the player's option text, expands ${key}
 * placeholders, keeps rule-gated arguments, drops the JVM options the launcher sets itself,
 * unpacks natives, writes an argument file and forms server arguments. build_args runs the disk
 * steps in order (folders, game folder, fresh natives, file lookup) and then passes the collected
 * facts to plan.
 */
#include "launch/args.hpp"

#include <algorithm>

#include "accounts/wardrobe.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "paths/archive.hpp"
#include "paths/paths.hpp"

namespace pb::launch {
namespace {

// substr clamps, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

} // namespace

std::vector<std::string> split_args(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        // Inside quotes, white space and the other quote character are kept as they are, so "it's"
        // gives it's.
        if (quote) {
            if (c == quote) quote = 0;
            else cur += c;
            ++i;
            continue;
        }
        // The step is the byte length of the space, since a Unicode space can take several bytes.
        // For example, a "b c"d gives [a, b cd], and a lone "" gives nothing.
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
        // With no "${" or no closing brace left, the scan stops and the rest is copied verbatim
        // below.
        if (close == std::string_view::npos) break;
        auto it = map.find(text.substr(open + 2, close - open - 2));
        if (it == map.end()) {
            // Not ours: keep the "$" and look again from the next character.
            out.append(text.substr(i, open + 1 - i));
            i = open + 1;
            continue;
        }
        // For the map {v:1}, "${a${v}" first tries the key "a${v", which is unknown, so "$" is
        // kept; it then finds "${v}" and gives "${a1".
        out.append(text.substr(i, open - i));
        out.append(it->second);
        i = close + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

std::vector<std::string> flatten_args(const std::vector<mojang::Arg>& list, const mojang::Features& features,
                                      const platform::OsConstants& os) {
    std::vector<std::string> out;
    for (const auto& a : list) {
        // Plain strings are always kept; a ruled argument adds all of its values when its rules
        // allow.
        if (const auto* s = std::get_if<std::string>(&a)) {
            out.push_back(*s);
            continue;
        }
        const auto& ruled = std::get<mojang::RuledArg>(a);
        if (mojang::rules_allow(ruled.rules, features, os))
            out.insert(out.end(), ruled.value.begin(), ruled.value.end());
    }
    return out;
}

std::vector<std::string> player_jvm_args(const Instance& instance, const Settings& settings) {
    // An instance text holding only white space falls back to the settings default.
    const std::string& text = trim(instance.jvmArgs).empty() ? settings.defaultJvmArgs : instance.jvmArgs;
    std::vector<std::string> out;
    auto args = split_args(text);
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // A bare -cp or -classpath takes the next argument as its value: drop both.
        if (a == "-cp" || a == "-classpath") {
            // When a bare -cp comes last, the skip moves past the end and the loop ends.
            ++i;
            continue;
        }
        // Prefix matching also drops joined forms such as "-cp=x" and "-Djava.library.path=/x".
        if (starts_with(a, "-cp") || starts_with(a, "-Djava.library.path") || starts_with(a, "-jar")) continue;
        out.push_back(a);
    }
    return out;
}

Status unpack_natives(const std::vector<mojang::NativeJar>& natives, const stdfs::path& natives_dir) {
    // Clearing the folder first keeps natives from earlier launches out of this one.
    fs::remove_tree_quiet(natives_dir);
    PB_TRY_CTX(fs::create_dirs(natives_dir), "creating " + fs::path_to_utf8(natives_dir));
    for (const auto& n : natives) {
        auto want = [&](std::string_view name) {
            if (starts_with(name, "META-INF")) return false;
            return std::none_of(n.exclude.begin(), n.exclude.end(),
                                [&](const std::string& p) { return starts_with(name, p); });
        };
        // The first failing archive stops the unpacking, and archives unpacked before it stay on
        // disk.
        PB_TRY(archive::unpack(n.jar, natives_dir, want));
    }
    return {};
}

std::string arg_file_text(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        // For example, a"b becomes the line "a\"b".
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
    // Only ASCII letters, digits and . - : _ are allowed, and a leading '-' is refused so the
    // address cannot be read as an option.
    bool ok = !a.empty() && a.front() != '-' && std::all_of(a.begin(), a.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '_';
    });
    if (!ok) return Error("Invalid server address");
    if (modern) return std::vector<std::string>{"--quickPlayMultiplayer", a};
    auto colon = a.find(':');
    std::string host = a.substr(0, colon);
    // "host:25566" gives the port "25566"; without a colon, the port is 25565.
    std::string port = colon == std::string::npos ? "25565" : a.substr(colon + 1);
    return std::vector<std::string>{"--server", host, "--port", port};
}

Result<LaunchFolders> launch_folders(const Instance& instance) {
    PB_ASSIGN(auto game_dir, instances::game_dir(instance.id));
    PB_ASSIGN(auto inst_dir, instance_dir(instance.id));
    // The natives folder lies in the instance folder, not in the game folder.
    return LaunchFolders{std::move(game_dir), inst_dir / "natives", mojang::assets_dir(), mojang::libraries_dir(),
                         wardrobe::cosmetics_path()};
}

Status make_game_folder(const LaunchFolders& folders, const mojang::VersionJson& version) {
    PB_TRY_CTX(fs::create_dirs(folders.game_dir), "creating " + fs::path_to_utf8(folders.game_dir));
    const auto assets = game_assets_dir(version, folders);
    // The assets folder is made only when it lies directly in the game folder.
    if (assets.parent_path() == folders.game_dir)
        PB_TRY_CTX(fs::create_dirs(assets), "creating " + fs::path_to_utf8(assets));
    return {};
}

Result<LaunchFiles> find_launch_files(const PreparedLaunch& prepared, const LaunchFolders& folders) {
    const auto& v = prepared.version;
    LaunchFiles files{prepared.files.classpath, std::nullopt};
    // A missing client jar is left off the classpath rather than failing.
    if (auto jar = mojang::version_jar_path(v); jar && fs::exists(*jar)) files.classpath.push_back(*jar);
    if (v.logging && v.logging->client) {
        // An unsafe file id fails the lookup; a safe but missing file is just left out.
        PB_ASSIGN(auto file, safe_join(folders.assets_dir / "log_configs", v.logging->client->file.id));
        if (fs::exists(file)) files.log_config = std::move(file);
    }
    return files;
}

Result<GameCommand> build_args(const Instance& instance, const accounts::GameSession& session,
                               const PreparedLaunch& prepared, const Settings& settings,
                               const std::optional<std::string>& server) {
    LaunchFacts facts;
    PB_ASSIGN(facts.folders, launch_folders(instance));
    // The game folder must exist before the plan names it, and natives are unpacked afresh on
    // every launch.
    PB_TRY(make_game_folder(facts.folders, prepared.version));
    PB_TRY(unpack_natives(prepared.files.natives, facts.folders.natives_dir));
    PB_ASSIGN(facts.files, find_launch_files(prepared, facts.folders));
    return plan(instance, session, prepared.version, settings, server, facts);
}

} // namespace pb::launch
