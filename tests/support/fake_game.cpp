/*
 * Test-side helpers for the fake game. They write the script it follows into its working folder
 * and read back the files it records there: arguments, JVM properties, process id and main class.
 * A test calls script_fake_game before the launch, release_fake_game to let a game scripted with
 * wait_for end, and the readers afterwards. On Windows the same files come from the fake Java
 * program, which can also report the process id of a program it starts.
 */
#include "support/fake_game.hpp"

#include <sstream>

#include "support/testing.hpp"

namespace pbtest {

namespace {

// Properties-file escaping for values.
std::string prop(const std::string& v) {
    // Escapes backslash, newline, carriage return and tab so each value stays on one properties
    // line; a, newline, b is written as a, backslash, n, b.
    std::string out;
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

#ifdef _WIN32
fs::path fake_java_exe() { return PB_FAKE_JAVA; }

std::string fake_java_command_line(const fs::path& game_dir) {
    return read_file(game_dir / "fake-java-command-line.txt");
}

int fake_game_child_pid(const fs::path& game_dir, const FakeGameScript& script) {
    // 0 when no child pid file was scripted or the file is still empty.
    if (!script.child_pid_file) return 0;
    std::string t = read_file(game_dir / *script.child_pid_file);
    return t.empty() ? 0 : std::stoi(t);
}
#else
fs::path fake_game_jar() { return PB_FAKE_GAME_JAR; }
#endif

void script_fake_game(const fs::path& game_dir, const FakeGameScript& s) {
    // One key=value line per setting. Unset optional settings are left out entirely, while lines,
    // sleepMs and exit are always written, and the hex fields go in unescaped.
    std::string text;
    if (s.out) text += "out=" + prop(*s.out) + "\n";
    if (s.err) text += "err=" + prop(*s.err) + "\n";
    if (s.out_hex) text += "outHex=" + *s.out_hex + "\n";
    if (s.err_hex) text += "errHex=" + *s.err_hex + "\n";
    text += "lines=" + std::to_string(s.lines) + "\n";
    text += "sleepMs=" + std::to_string(s.sleep_ms) + "\n";
    text += "exit=" + std::to_string(s.exit) + "\n";
    if (s.wait_for) text += "waitFor=" + prop(*s.wait_for) + "\n";
    if (s.child_pid_file) text += "childPidFile=" + prop(*s.child_pid_file) + "\n";
    if (s.child_sleep_ms) text += "childSleepMs=" + std::to_string(*s.child_sleep_ms) + "\n";
    if (s.child_out) text += "childOut=" + prop(*s.child_out) + "\n";
    write_file(game_dir / "fake-game.properties", text);
}

// A file of entries written as "<bytes>:<text>\n".
static std::vector<std::string> read_entries(const fs::path& file) {
    std::string text = read_file(file);
    std::vector<std::string> out;
    size_t i = 0;
    // Each entry is a length, a colon, that many bytes and one separator byte, so its text may
    // hold colons and newlines: '5:a:b\nc\n' yields the single entry 'a:b\nc'. Parsing stops at
    // the first piece without a colon.
    while (i < text.size()) {
        size_t colon = text.find(':', i);
        if (colon == std::string::npos) break;
        size_t n = std::stoul(text.substr(i, colon - i));
        out.push_back(text.substr(colon + 1, n));
        i = colon + 1 + n + 1;
    }
    return out;
}

std::vector<std::string> fake_game_args(const fs::path& game_dir) { return read_entries(game_dir / "fake-game-args.txt"); }

std::optional<std::string> fake_game_property(const fs::path& game_dir, const std::string& key) {
    // The first entry starting with key and '=' wins; including '=' keeps key a from matching an
    // entry ab=1.
    for (const auto& e : read_entries(game_dir / "fake-game-props.txt"))
        if (e.compare(0, key.size() + 1, key + "=") == 0) return e.substr(key.size() + 1);
    return std::nullopt;
}

int fake_game_pid(const fs::path& game_dir) {
    std::string t = read_file(game_dir / "fake-game.pid");
    return t.empty() ? 0 : std::stoi(t);
}

std::string fake_game_main_class(const fs::path& game_dir) { return read_file(game_dir / "fake-game-main.txt"); }

void release_fake_game(const fs::path& game_dir, const FakeGameScript& script) {
    if (script.wait_for) write_file(game_dir / *script.wait_for, "");
}

#ifndef _WIN32
fs::path system_java() {
    std::error_code ec;
    // Resolves symlinks to the real executable, and returns the unresolved path if that fails.
    auto p = fs::canonical("/usr/bin/java", ec);
    return ec ? fs::path("/usr/bin/java") : p;
}
#endif

} // namespace pbtest
