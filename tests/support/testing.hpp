#pragma once
// Shared test helpers: temporary folders and a driver for build/pebblehorn-cmd.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace pbtest {

namespace fs = std::filesystem;

// The system the tests run on, and its path separator.
#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kSeparator = '\\';
#else
inline constexpr bool kWindows = false;
inline constexpr char kSeparator = '/';
#endif

// A fresh folder under the system temp dir, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Why no symbolic link can be made here (Wine 8: "Function not implemented"),
// or none when links work. Tests of links skip with this reason.
std::optional<std::string> no_symlinks();

// Sets or removes a variable of this process's environment, as the product
// reads it (UTF-8 text; a path is passed as its UTF-8 spelling).
void set_env(const std::string& name, const std::string& value);
void set_env(const std::string& name, const fs::path& value);
inline void set_env(const std::string& name, const char* value) { set_env(name, std::string(value)); }
void unset_env(const std::string& name);

// Makes a FIFO at `p` and says whether it could. Windows has no FIFO files, so
// there it makes nothing and answers false (a FIFO case has nothing to test).
bool make_fifo(const fs::path& p);

void write_file(const fs::path& p, const std::string& content);
// The names (UTF-8) of the entries of a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir);
std::string read_file(const fs::path& p);
// Sets the file's (or folder's) last change time, in Unix seconds.
void set_mtime(const fs::path& p, int64_t unix_seconds);
// Makes a symbolic link at `link` to `target`; false where the system makes
// none (Wine 8: "Function not implemented"), so a test can skip its link cases.
bool make_symlink(const fs::path& target, const fs::path& link);

// A link to the folder `target` at `link` by whatever means the system has:
// a symbolic link, or under Wine, which makes none, a Unix link made by the
// Unix `ln` (Wine shows it as a link to a folder: it stands in for a
// junction). The reason when none can be made. remove_folder_link removes
// such a link again (Wine's own calls cannot).
std::optional<std::string> link_folder(const fs::path& target, const fs::path& link);
void remove_folder_link(const fs::path& link);
// Writes `text` into a new file `name` of the existing folder `folder` by the
// Unix side (under Wine the Unix shell), so that two names differing only in
// case can both be made even where Windows calls would take one for the
// other. The reason when it cannot (Windows without Wine).
std::optional<std::string> write_unix_file(const fs::path& folder, const std::string& name, const std::string& text);
// Whether this Windows program runs under Wine, whose own calls act on what
// a Unix link points at and cannot remove or rename the link itself.
bool under_wine();

// The text the product shows for a system error: the C library's text of
// errno `linux_code` on Linux, Windows' own text of `windows_code` on
// Windows, each followed by " (os error N)".
std::string os_error(int linux_code, unsigned windows_code);
// A missing file whose folder exists / a missing folder on the way.
std::string missing_file();
std::string missing_folder();

// Lower-case hex digests, computed here with OpenSSL, so a test never takes the
// product's own hashing for granted.
std::string sha1_of(const std::string& data);
std::string sha512_of(const std::string& data);

// The real fixtures published by Mojang, the loader services and Modrinth.
fs::path fixture(const std::string& rel);

// The text of each of the front end's own sources (frontend/src, .ts and
// .tsx, without the tests), for the checks that the native side serves what
// the page asks for.
std::vector<std::string> front_end_sources();

struct RunResult {
    std::vector<pb::Json> lines;  // every stdout line, parsed
    std::string stderr_text;
    int exit_code = -1;
    // The reply to invocation `id` ("ok" or "err" member), or null.
    const pb::Json* reply(int id) const;
    std::vector<pb::Json> events(const std::string& name) const;
};

struct RunnerOptions {
    fs::path home;                                 // PEBBLEHORN_HOME
    std::vector<std::string> extra_args;           // --ca, --connect-to ...
    std::map<std::string, std::string> env;        // extra environment
    fs::path binary;                               // another runner build; empty: build/pebblehorn-cmd
    fs::path cwd;                                  // its working folder; empty: the test's own
};

// One invocation line's object: {"id", "cmd", "args"}.
pb::Json invocation(int id, const std::string& cmd, pb::Json args = pb::Json::object());

// Starts the command runner, writes the invocations (one JSON object per line),
// closes stdin and collects everything until it exits.
RunResult run_cmd(const RunnerOptions& opts, const std::vector<pb::Json>& invocations);
// The same with raw input lines (for lines that are not valid JSON).
RunResult run_cmd_lines(const RunnerOptions& opts, const std::vector<std::string>& lines);

// One command in a session of its own; returns the reply line.
pb::Json call_cmd(const RunnerOptions& opts, const std::string& cmd, const pb::Json& args = pb::Json::object());

} // namespace pbtest
