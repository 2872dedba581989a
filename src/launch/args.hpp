#pragma once
// The game's command line: the steps that prepare the disk for it (the game
// folder, the natives unpacked afresh, the files it names looked up), the
// argument texts, and build_args, which runs those steps and then the plan.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.hpp"
#include "core/error.hpp"
#include "instances/instance.hpp"
#include "launch/plan.hpp"
#include "launch/prepare.hpp"
#include "mojang/rules.hpp"
#include "settings/settings.hpp"

namespace pb::launch {

using Substitutions = std::map<std::string, std::string, std::less<>>;

// The folders of the instance's launch and the shared ones (nothing made).
Result<LaunchFolders> launch_folders(const Instance& instance);

// Makes the game folder with any missing parents, and the assets folder the
// game is given when it lies in it (the oldest versions': by then it exists,
// so its path can be given to Java by its short names where it must be).
Status make_game_folder(const LaunchFolders& folders, const mojang::VersionJson& version);

// Looks up what the command line names: the client jar (left out when it is
// missing) after the library jars, and the version's logging configuration
// (left out when missing; an unsafe file id fails).
Result<LaunchFiles> find_launch_files(const PreparedLaunch& prepared, const LaunchFolders& folders);

// The command line of one launch, as the launch itself builds it: makes the
// game folder, unpacks the natives into a fresh `natives` folder beside it,
// looks the files up, then plans the JVM options, the main class and the game
// arguments.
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

// The texts of an argument list whose rules allow them on `os`, in order.
std::vector<std::string> flatten_args(const std::vector<mojang::Arg>& list, const mojang::Features& features,
                                      const platform::OsConstants& os = platform::host_os());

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
