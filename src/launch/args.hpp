#pragma once
// The game's command line: the arguments that follow the Java executable, and
// the game folder it runs in. Natives are unpacked afresh on every build.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.hpp"
#include "core/error.hpp"
#include "instances/instance.hpp"
#include "launch/prepare.hpp"
#include "mojang/rules.hpp"
#include "settings/settings.hpp"

namespace pb::launch {

using Substitutions = std::map<std::string, std::string, std::less<>>;

struct GameCommand {
    std::vector<std::string> args; // after the Java executable
    stdfs::path game_dir;          // the working folder
    size_t main_class_at = 0;      // where in args the main class stands
};

// Builds the command line of one launch: makes the game folder, unpacks the
// natives into a fresh `natives` folder beside it, and assembles the JVM
// options, the main class and the game arguments.
Result<GameCommand> build_args(const Instance& instance, const accounts::GameSession& session,
                               const PreparedLaunch& prepared, const Settings& settings,
                               const std::optional<std::string>& server);

// Splits a text into arguments: white space separates, single or double quotes
// group (no escapes; an unclosed quote runs to the end); empty results vanish.
std::vector<std::string> split_args(std::string_view text);

// Replaces each "${key}" whose key the map holds by its value, in one pass
// over the text: an inserted value is never scanned again. Unknown
// placeholders stay as they are.
std::string substitute(const Substitutions& map, std::string_view text);

// The texts of an argument list whose rules allow them, in order.
std::vector<std::string> flatten_args(const std::vector<mojang::Arg>& list, const mojang::Features& features);

// The player's JVM arguments without the ones the launcher must own: "-cp..."
// (and the value after a bare "-cp"), "-classpath" (and its value),
// "-Djava.library.path..." and "-jar...".
std::vector<std::string> player_jvm_args(const Instance& instance, const Settings& settings);

// Unpacks the natives archives into `natives_dir` (removed and made again
// first), leaving out folders, META-INF, the excluded prefixes, unsafe names
// and anything that is not a regular file.
Status unpack_natives(const std::vector<mojang::NativeJar>& natives, const stdfs::path& natives_dir);

// The arguments as a Java argument file ("java @file", Java 9 and later): each
// one double-quoted on a line of its own, with backslash escapes, so every
// argument comes back exactly (spaces, quotes, backslashes, line breaks).
std::string arg_file_text(const std::vector<std::string>& args);

// The server arguments for a trimmed, checked address ("Invalid server address").
Result<std::vector<std::string>> server_args(std::string_view address, bool modern);

} // namespace pb::launch
