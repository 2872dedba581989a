/*
 * Resolves the user's home, data and configuration folders from the environment on each call,
 * accepting only absolute paths. home_dir() takes a non-empty HOME and asks the password database
 * only when HOME is unset or empty. data_home() and config_home() take their XDG variable when
 * absolute, else a fixed folder under home_dir(). known_folder() maps Profile to home_dir() and
 * every other value to data_home().
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace pb::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    // An empty or relative value counts as unset.
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return std::filesystem::path(v);
}

std::optional<std::filesystem::path> from_passwd() {
    // sysconf returns -1 when the system sets no limit; 16384 bytes are used then.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when this user has no entry.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir ||
        pw.pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(pw.pw_dir);
}

std::optional<std::filesystem::path> under_home(const char* env, const char* rel) {
    // With XDG_DATA_HOME=data (relative) and HOME=/home/a this gives /home/a/.local/share.
    if (auto v = absolute_env(env)) return v;
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / rel;
}

} // namespace

std::optional<std::filesystem::path> home_dir() {
    // A set but relative HOME yields no home at all, without falling back to the password
    // database.
    if (const char* v = std::getenv("HOME"); v && *v) {
        if (v[0] == '/') return std::filesystem::path(v);
        return std::nullopt; // a relative HOME names no place we can trust
    }
    return from_passwd();
}

std::optional<std::filesystem::path> data_home() { return under_home("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> config_home() { return under_home("XDG_CONFIG_HOME", ".config"); }

} // namespace pb::platform

namespace pb::platform {

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
    return which == KnownFolder::Profile ? home_dir() : data_home();
}

std::optional<std::string> env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

} // namespace pb::platform
