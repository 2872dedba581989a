#pragma once
// The user's own folders. Linux: read from the environment at each call (XDG
// base directory rules): home, data and configuration. Each is absent when it
// cannot be resolved to an absolute path, so callers never fall back to the
// working folder.
#include <filesystem>
#include <optional>
#include <string>

namespace pb::platform {

// $HOME when it is an absolute path, else the password database's entry for
// this user; absent when neither gives one.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when absolute (a relative value is ignored), else
// home/.local/share.
std::optional<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME when absolute, else home/.config.
std::optional<std::filesystem::path> config_home();

// The user's known folders as Windows names them. On Windows each is the
// shell's known folder (home_dir is Profile, data_home and config_home are
// RoamingAppData). On Linux: RoamingAppData and LocalAppData are data_home,
// Profile is home_dir.
enum class KnownFolder { RoamingAppData, LocalAppData, Profile };
std::optional<std::filesystem::path> known_folder(KnownFolder which);

// An environment variable as UTF-8 (Windows keeps the environment in UTF-16);
// absent when it is not set.
std::optional<std::string> env_var(const std::string& name);

} // namespace pb::platform
