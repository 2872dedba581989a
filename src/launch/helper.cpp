#include "launch/helper.hpp"

#include <fmt/format.h>

#include "core/fs.hpp"
#include "platform/code_page.hpp"
#include "platform/windows_rules.hpp"

namespace pb::launch {

namespace {

constexpr const char* kHelperClass = "pebblehorn.Launch";
constexpr const char* kHelperLoader = "pebblehorn.GameClassLoader";
constexpr const char* kHelperJar = "pebblehorn-launch.jar";
constexpr const char* kClassPathItem = "--class-path";

bool names_class_path(std::string_view arg) { return arg == "-cp" || arg == "-classpath" || arg == "--class-path"; }

// "@file" for Java's launcher, whose C runtime opens a path past the old
// 260-character limit only in the long "\\?\" form.
std::string at_file(const std::filesystem::path& file) {
    auto text = fs::path_to_utf8(file);
    if (text.size() >= 260) text = fs::path_to_utf8(fs::system_form(file));
    return "@" + text;
}

// A command line too long for the system, made short (see helper.hpp).
HiddenStart off_the_line(const GameCommand& command, std::optional<uint32_t> java_major,
                         const std::filesystem::path& helper_jar, std::string_view secret, const LongLine& long_line) {
    HiddenStart s;
    const auto main_at = std::min(command.main_class_at, command.args.size());
    const auto holds_secret = [&](const std::string& a) { return !secret.empty() && a.find(secret) != std::string::npos; };
    if (java_major.value_or(17) >= 9) {
        std::vector<std::string> in_file, on_line;
        for (size_t i = 0; i < main_at; ++i) (holds_secret(command.args[i]) ? on_line : in_file).push_back(command.args[i]);
        s.arg_file = arg_file_text(in_file);
        s.file_args = std::move(in_file);
        s.args.push_back(at_file(long_line.arg_file));
        s.args.insert(s.args.end(), on_line.begin(), on_line.end());
        s.args.insert(s.args.end(), command.args.begin() + static_cast<std::ptrdiff_t>(main_at), command.args.end());
        return s;
    }
    std::optional<std::string> class_path;
    for (size_t i = 0; i < main_at; ++i) {
        if (names_class_path(command.args[i]) && i + 1 < main_at) {
            class_path = command.args[++i];
            continue;
        }
        s.args.push_back(command.args[i]);
    }
    // The helper's jar alone is the class path the JVM starts with; the
    // game's own comes through standard input into its class loader.
    s.args.insert(s.args.end(), {"-cp", fs::path_to_utf8(helper_jar),
                                 std::string("-Djava.system.class.loader=") + kHelperLoader, kHelperClass});
    if (class_path) s.input = std::string(kClassPathItem) + '\0' + *class_path + '\0';
    for (size_t i = main_at; i < command.args.size(); ++i) {
        s.input += command.args[i];
        s.input += '\0';
    }
    return s;
}

// Where the command line is the player's own: whether `command` run by `java`
// would not fit in the system's limit.
bool too_long_for_the_line(const std::filesystem::path& java, const GameCommand& command) {
    return !platform::fits_windows_command_line(fs::path_to_utf8(java), command.args);
}

// The regular file at `p` (a link there is not followed), whole.
Result<std::string> read_own_file(const std::filesystem::path& p) {
    PB_ASSIGN(fs::Fd in, fs::open_regular(p, fs::Follow::No));
    std::string out;
    char buf[16384];
    for (;;) {
        PB_ASSIGN(size_t n, fs::read_some(in, buf, sizeof buf));
        if (n == 0) return out;
        out.append(buf, n);
    }
}

// Why Java would not read `text` (the program or one of its arguments) as it
// is given, when the code page cannot write it.
Status code_page_writes(std::string_view text, std::string_view secret) {
    auto part = platform::unwritable_part(text);
    if (!part) return {};
    constexpr std::string_view kWhy = "holds a character that this system's code page cannot write";
    if (!secret.empty() && part->text.find(secret) != std::string::npos)
        return Error(fmt::format("an argument of this game {}", kWhy));
    if (part->path)
        return Error(fmt::format("{} cannot be given to Java: its path {}, and it has no short (8.3) name to write "
                                 "it by (it does not exist, or its drive keeps no short names)",
                                 part->text, kWhy));
    return Error(fmt::format("the argument \"{}\" {}, so Java cannot read it", part->text, kWhy));
}

} // namespace

Result<LaunchFolder> launch_folder(const std::filesystem::path& dir) {
    PB_TRY_CTX(fs::create_dirs(dir), "creating " + fs::path_to_utf8(dir));
    (void)fs::set_mode(dir, 0700);
    return LaunchFolder{dir, fs::path_from_utf8(platform::with_short_paths(fs::path_to_utf8(dir)))};
}

Status check_code_page(const std::filesystem::path& java, const HiddenStart& start, std::string_view secret) {
    PB_TRY(code_page_writes(platform::with_short_paths(fs::path_to_utf8(java)), secret));
    for (const auto& a : start.args) PB_TRY(code_page_writes(a, secret));
    for (const auto& a : start.file_args) PB_TRY(code_page_writes(a, secret));
    return {};
}

Result<std::filesystem::path> ensure_helper(const std::filesystem::path& folder) {
    const auto jar = folder / kHelperJar;
    const std::string writing = "writing " + fs::path_to_utf8(jar);
    const auto bytes = helper_jar_bytes();
    (void)fs::set_mode(folder, 0700);
    auto present = read_own_file(jar);
    if (!present || *present != bytes) {
        // Written beside and renamed over whatever is there (a link there is
        // replaced, never written through), then checked as it now stands.
        PB_TRY_CTX(fs::write_atomic(jar, bytes, ".jar.tmp"), writing);
        (void)fs::set_mode(folder, 0700); // when it was made just now
        PB_ASSIGN_CTX(auto written, read_own_file(jar), writing);
        if (written != bytes) return Error("the file differs from the launcher's own").context(writing);
    }
    return jar;
}

bool needs_launch_folder(const GameCommand& command, std::optional<uint32_t> java_major,
                         const std::filesystem::path& java, const platform::OsConstants& os) {
    if (os.command_line_private) return too_long_for_the_line(java, command);
    return java_major.value_or(17) < 9;
}

Result<HiddenStart> hidden_start(const GameCommand& command, std::optional<uint32_t> java_major,
                                 const std::filesystem::path& helper_jar, std::string_view secret,
                                 const platform::OsConstants& os, const LongLine& long_line) {
    HiddenStart s;
    if (os.command_line_private) {
        if (too_long_for_the_line(long_line.java, command))
            return off_the_line(command, java_major, helper_jar, secret, long_line);
        s.args = command.args;
        return s;
    }
    if (java_major.value_or(17) >= 9) {
        s.args = {"@/dev/stdin"};
        s.input = arg_file_text(command.args);
        return s;
    }
    const auto main_at = std::min(command.main_class_at, command.args.size());
    for (size_t i = 0; i < main_at; ++i) {
        if (!secret.empty() && command.args[i].find(secret) != std::string::npos)
            return Error("a Java option of this version holds the access token; it cannot be passed to Java " +
                         std::to_string(*java_major) + " without showing it to other users");
        s.args.push_back(command.args[i]);
    }
    s.args.push_back("-Xbootclasspath/a:" + fs::path_to_utf8(helper_jar));
    s.args.push_back(kHelperClass);
    for (size_t i = main_at; i < command.args.size(); ++i) {
        s.input += command.args[i];
        s.input += '\0';
    }
    return s;
}

} // namespace pb::launch
