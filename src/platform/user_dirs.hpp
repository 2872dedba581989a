#pragma once
// The user's own folders, read from the environment at each call (XDG base
// directory rules): home, data and configuration. Each is absent when it
// cannot be resolved to an absolute path, so callers never fall back to the
// working folder.
#include <filesystem>
#include <optional>

namespace pb::platform {

// $HOME when it is an absolute path, else the password database's entry for
// this user; absent when neither gives one.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME when absolute (a relative value is ignored), else
// home/.local/share.
std::optional<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME when absolute, else home/.config.
std::optional<std::filesystem::path> config_home();

} // namespace pb::platform
