#pragma once
// The plan of a launch: the game's whole command line (JVM options, classpath,
// main class, game arguments) and environment, computed from records already
// read and from facts gathered before it. The plan itself touches no disk; the
// steps that make the game folder, unpack the natives and look the files up
// come before it (launch/args.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/session.hpp"
#include "core/error.hpp"
#include "instances/instance.hpp"
#include "mojang/version.hpp"
#include "platform/os_constants.hpp"
#include "settings/settings.hpp"

namespace pb::launch {

using Env = std::vector<std::pair<std::string, std::string>>;

struct GameCommand {
    std::vector<std::string> args; // after the Java executable
    stdfs::path game_dir;          // the working folder
    size_t main_class_at = 0;      // where in args the main class stands
    Env env;                       // added to the game's environment
};

// Where a launch's files are, named from the data root (nothing made or read).
struct LaunchFolders {
    stdfs::path game_dir;       // `.minecraft` in the instance folder: the working folder
    stdfs::path natives_dir;    // `natives` beside it, unpacked afresh for each launch
    stdfs::path assets_dir;     // the shared assets folder
    stdfs::path libraries_dir;  // the shared libraries folder
    stdfs::path cosmetics_file; // the wardrobe file the client mod reads
};

// What the disk held when the launch looked.
struct LaunchFiles {
    std::vector<stdfs::path> classpath;    // the library jars, then the client jar when it is present
    std::optional<stdfs::path> log_config; // the version's logging configuration, when it is present
};

// Everything the plan needs beyond the records.
struct LaunchFacts {
    LaunchFolders folders;
    LaunchFiles files;
    Env env; // the graphics preference's variables
    const platform::OsConstants* os = &platform::host_os(); // rules and the classpath separator
};

// The folder the game reads its assets from (`game_assets`): the game
// folder's `resources` for the oldest asset indexes, else the shared assets'
// virtual copy of the version's index.
stdfs::path game_assets_dir(const mojang::VersionJson& version, const LaunchFolders& folders);

// The command line of one launch. Fails with "version has no main class" or
// "Invalid server address"; nothing else can fail here.
Result<GameCommand> plan(const Instance& instance, const accounts::GameSession& session,
                         const mojang::VersionJson& version, const Settings& settings,
                         const std::optional<std::string>& server, const LaunchFacts& facts);

} // namespace pb::launch
