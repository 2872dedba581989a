// A stand-in for Java on Windows: the java.exe and javaw.exe of the fake Java
// runtime that the Windows tests serve. It reads its command line the way
// Java's launcher does and then plays the fake game (support/fake_game.hpp),
// so the tests read what it saw with the same helpers on both systems.
//
// Command line (split as CommandLineToArgvW does): JVM options, the main
// class, then the program's arguments. An argument "@FILE" before the main
// class is replaced by the arguments the file holds (Java's argument-file
// rules: white space separates, "..." or '...' quote, a backslash escapes
// inside quotes, "#" starts a comment line; "@@x" stands for "@x"; its bytes
// are text of the system's ANSI code page, as Java reads them); one that
// cannot be read ends the program with exit code 1, as Java does (a name
// starting with one slash is read on the current drive, as Windows does, not
// as the Unix path Wine would make of it; the name itself is read in the
// code page, as Java's launcher reads its command line, so a character the
// code page cannot write is not found). After the
// main class nothing is expanded. The main class "pebblehorn.Launch" (the
// launcher's helper for Java 8) is loaded from the class path "-cp" names
// (read in the code page too: a jar not found there ends the program with
// "could not find or load main class", as Java does), then
// reads the real main class and the program's
// arguments from standard input as the helper does (UTF-8, each ended by a
// NUL), a leading "--class-path" and class path included (which needs
// -Djava.system.class.loader=pebblehorn.GameClassLoader, as the helper does). "-version" prints a version banner on
// standard error (the version from the runtime's release file, else 17.0.21;
// or what the runtime's fake-version.txt says, see print_version).
//
// In its working folder it writes, as the fake game does: the program's
// arguments ("fake-game-args.txt", each "<bytes>:<text>\n"), its system
// properties ("fake-game-props.txt": every -Dkey=value, java.class.path
// from -cp, and user.dir, its working folder as the system names it), its process id ("fake-game.pid") and its main class
// ("fake-game-main.txt"); also its whole command line as the system gave it
// ("fake-java-command-line.txt", UTF-8). Then it follows "fake-game.properties"
// (or the file PB_FAKE_GAME_SCRIPT names when that one is absent): out / err,
// outHex / errHex, lines, sleepMs, waitFor and exit as the fake game, and
// childPidFile: it first starts a copy of itself that holds the same output
// streams and sleeps (childSleepMs, by default five minutes), then prints the
// line childOut, if any, and ends; the copy's process id goes into the named
// file (a program the game started, for whole-tree stops and output that
// outlives the game).
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "windows_text.hpp"

namespace {

using pbtest::from_code_page;
using pbtest::utf8;
using pbtest::wide;

constexpr const wchar_t* kSleeperClass = L"pbtest.Sleeper";

void put(HANDLE h, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        DWORD n = 0;
        if (!WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &n, nullptr) || n == 0) return;
        done += n;
    }
}

std::optional<std::string> read_whole(const std::wstring& name) {
    HANDLE f = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(f);
    return out;
}

void write_whole(const std::wstring& name, const std::string& data) {
    HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    put(f, data);
    CloseHandle(f);
}

void write_entries(const std::wstring& name, const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& e : entries) text += std::to_string(e.size()) + ":" + e + "\n";
    write_whole(name, text);
}

// The arguments of one argument file, by Java's rules.
// A name on the command line as Java's launcher reads it: in the system's
// ANSI code page, a character it cannot write turned into another.
std::wstring as_java_reads(const std::string& utf8_text) { return wide(from_code_page(pbtest::to_code_page(utf8_text))); }

std::vector<std::string> arg_file_args(const std::string& text) {
    std::vector<std::string> out;
    std::string token;
    bool in_token = false;
    char quote = 0;
    size_t i = 0;
    auto end_token = [&] {
        if (in_token) out.push_back(token);
        token.clear();
        in_token = false;
    };
    while (i < text.size()) {
        char c = text[i++];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && i < text.size()) {
                char e = text[i++];
                if (e == '\r' || e == '\n') { // a continued line: its leading blanks go
                    if (e == '\r' && i < text.size() && text[i] == '\n') ++i;
                    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\f')) ++i;
                } else {
                    token += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'f' ? '\f' : e;
                }
            } else if (c == '\r' || c == '\n') { // an open quote ends with its line
                quote = 0;
                end_token();
            } else {
                token += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n') {
            end_token();
        } else if (c == '#' && !in_token) {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_token = true;
        } else {
            token += c;
            in_token = true;
        }
    }
    end_token();
    return out;
}

// The file Windows opens for a name: one that starts with a single slash is
// a folder of the current drive ("/dev/stdin" is C:\dev\stdin), which Wine
// alone would read as a Unix path.
std::wstring windows_name(const std::wstring& name) {
    if (name.empty() || (name[0] != L'/' && name[0] != L'\\') || (name.size() > 1 && (name[1] == L'/' || name[1] == L'\\')))
        return name;
    wchar_t cwd[32768];
    DWORD n = GetCurrentDirectoryW(32768, cwd);
    std::wstring drive = n >= 2 && cwd[1] == L':' ? std::wstring(cwd, 2) : L"C:";
    std::wstring out = drive + name;
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

// JVM options whose value is the next argument.
bool takes_value(const std::string& a) {
    static const char* const names[] = {"-cp", "-classpath", "--class-path", "-p", "--module-path",
                                        "--upgrade-module-path", "--add-modules", "--limit-modules", "--add-exports",
                                        "--add-opens", "--add-reads", "--patch-module", "--enable-native-access"};
    for (const char* n : names)
        if (a == n) return true;
    return false;
}

struct Command {
    std::vector<std::string> jvm;  // options before the main class, argument files expanded
    std::string main_class;        // empty when there is none
    std::vector<std::string> args; // after the main class
};

// Splits the arguments after the program name; nullopt (with the error
// printed) when an argument file cannot be read.
std::optional<Command> read_command(const std::vector<std::wstring>& argv, HANDLE err) {
    Command c;
    std::vector<std::string> pending;
    for (const auto& w : argv) pending.push_back(utf8(w));
    for (size_t i = 0; i < pending.size(); ++i) {
        const std::string& a = pending[i];
        if (!c.main_class.empty()) {
            c.args.push_back(a);
            continue;
        }
        std::vector<std::string> here;
        if (a.size() > 1 && a[0] == '@' && a[1] == '@') {
            here.push_back(a.substr(1));
        } else if (a.size() > 1 && a[0] == '@') {
            auto text = read_whole(windows_name(as_java_reads(a.substr(1))));
            if (!text) {
                put(err, "Error: could not open `" + a.substr(1) + "'\n");
                return std::nullopt;
            }
            here = arg_file_args(from_code_page(*text));
        } else {
            here.push_back(a);
        }
        // Arguments of a file may hold the main class and the program's arguments too.
        for (size_t k = 0; k < here.size(); ++k) {
            const std::string& h = here[k];
            if (!c.main_class.empty()) {
                c.args.push_back(h);
            } else if (takes_value(h)) {
                c.jvm.push_back(h);
                if (k + 1 < here.size()) {
                    c.jvm.push_back(here[++k]);
                } else if (i + 1 < pending.size()) {
                    c.jvm.push_back(pending[++i]);
                }
            } else if (h == "-jar") {
                c.jvm.push_back(h);
                if (k + 1 < here.size()) c.main_class = "jar:" + here[++k];
                else if (i + 1 < pending.size()) c.main_class = "jar:" + pending[++i];
            } else if (!h.empty() && h[0] == '-') {
                c.jvm.push_back(h);
            } else {
                c.main_class = h;
            }
        }
    }
    return c;
}

// The launcher's helper for Java 8: what it reads from standard input.
bool run_as_helper(Command& c, HANDLE err) {
    bool found = false;
    for (size_t i = 0; i + 1 < c.jvm.size(); ++i)
        if (c.jvm[i] == "-cp") found = GetFileAttributesW(as_java_reads(c.jvm[i + 1]).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!found) {
        put(err, "Error: Could not find or load main class pebblehorn.Launch\n");
        return false;
    }
    std::string input;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n) input.append(buf, n);
    std::vector<std::string> items;
    for (size_t at = 0, end; (end = input.find('\0', at)) != std::string::npos; at = end + 1)
        items.push_back(input.substr(at, end - at));
    if (items.size() >= 2 && items[0] == "--class-path") {
        bool loader = false;
        for (const auto& o : c.jvm) loader = loader || o == "-Djava.system.class.loader=pebblehorn.GameClassLoader";
        if (!loader) {
            put(err, "pebblehorn: the class path came without its class loader\n");
            return false;
        }
        for (size_t i = 0; i + 1 < c.jvm.size(); ++i)
            if (c.jvm[i] == "-cp") c.jvm[i + 1] = items[1];
        items.erase(items.begin(), items.begin() + 2);
    }
    if (items.empty()) {
        put(err, "pebblehorn: no main class on standard input\n");
        return false;
    }
    c.main_class = items[0];
    c.args.assign(items.begin() + 1, items.end());
    return true;
}

// Java properties text (the subset the tests write): key=value lines with
// \\ \n \r \t escapes; "#" and "!" start comments.
std::map<std::string, std::string> read_properties(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t\f");
        if (start == std::string::npos || line[start] == '#' || line[start] == '!') continue;
        size_t eq = line.find_first_of("=:", start);
        std::string key = line.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
        std::string value;
        if (eq != std::string::npos)
            for (size_t k = eq + 1; k < line.size(); ++k) {
                char ch = line[k];
                if (ch == '\\' && k + 1 < line.size()) {
                    char e = line[++k];
                    ch = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'f' ? '\f' : e;
                }
                value += ch;
            }
        out[key] = value;
    }
    return out;
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::wstring self_path() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return buf;
}

// "-version": the release file beside bin names the version, as in a real
// runtime. A file "fake-version.txt" there instead says what to answer, line
// by line: "out=TEXT" and "err=TEXT" (a line on that stream, in order),
// "sleepMs=N" (then sleeps).
int print_version(HANDLE out, HANDLE err) {
    std::wstring self = self_path();
    std::wstring home = self.substr(0, self.find_last_of(L"\\/"));
    home = home.substr(0, home.find_last_of(L"\\/"));
    if (auto script = read_whole(home + L"\\fake-version.txt")) {
        size_t at = 0;
        while (at < script->size()) {
            size_t end = script->find('\n', at);
            if (end == std::string::npos) end = script->size();
            std::string line = script->substr(at, end - at);
            at = end + 1;
            if (line.rfind("out=", 0) == 0) put(out, line.substr(4) + "\n");
            else if (line.rfind("err=", 0) == 0) put(err, line.substr(4) + "\n");
            else if (line.rfind("sleepMs=", 0) == 0) Sleep(static_cast<DWORD>(std::stoul(line.substr(8))));
        }
        return 0;
    }
    std::string version = "17.0.21";
    if (auto release = read_whole(home + L"\\release")) {
        const std::string key = "JAVA_VERSION=\"";
        if (auto at = release->find(key); at != std::string::npos) {
            auto close = release->find('"', at + key.size());
            if (close != std::string::npos) version = release->substr(at + key.size(), close - at - key.size());
        }
    }
    put(err, "openjdk version \"" + version + "\" 2025-01-01\nOpenJDK Runtime Environment (fake)\n"
             "OpenJDK 64-Bit Server VM (fake, mixed mode)\n");
    return 0;
}

// Starts a copy of this program that holds this one's output streams and sleeps.
std::optional<DWORD> start_sleeper() {
    std::wstring self = self_path();
    std::wstring line = L"\"" + self + L"\" " + kSleeperClass;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdOutput, si.hStdError})
        if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return std::nullopt;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

// The script in the working folder (or the one PB_FAKE_GAME_SCRIPT names).
std::map<std::string, std::string> load_script() {
    auto script = read_whole(L"fake-game.properties");
    if (!script) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(L"PB_FAKE_GAME_SCRIPT", buf, 32768);
        if (n > 0 && n < 32768) script = read_whole(std::wstring(buf, n));
    }
    return read_properties(script.value_or(""));
}

std::string as_line(const std::string& t) { return !t.empty() && t.back() == '\n' ? t : t + "\n"; }

// The program the game started: sleeps, prints its line, ends.
int sleeper() {
    auto p = load_script();
    auto ms = p.find("childSleepMs");
    Sleep(ms == p.end() ? 5 * 60 * 1000 : static_cast<DWORD>(std::stoul(ms->second)));
    if (auto out = p.find("childOut"); out != p.end()) put(GetStdHandle(STD_OUTPUT_HANDLE), as_line(out->second));
    return 0;
}

int play(const Command& c, const std::wstring& command_line) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    write_whole(L"fake-java-command-line.txt", utf8(command_line));
    write_whole(L"fake-game-main.txt", c.main_class);
    write_entries(L"fake-game-args.txt", c.args);
    std::vector<std::string> props;
    for (size_t i = 0; i < c.jvm.size(); ++i) {
        const std::string& o = c.jvm[i];
        if ((o == "-cp" || o == "-classpath" || o == "--class-path") && i + 1 < c.jvm.size())
            props.push_back("java.class.path=" + c.jvm[++i]);
        else if (takes_value(o))
            ++i;
        else if (o.rfind("-D", 0) == 0)
            props.push_back(o.find('=') == std::string::npos ? o.substr(2) + "=" : o.substr(2));
    }
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    props.push_back("user.dir=" + utf8(cwd));
    write_entries(L"fake-game-props.txt", props);
    write_whole(L"fake-game.pid", std::to_string(GetCurrentProcessId()));

    auto p = load_script();
    auto get = [&](const char* k) -> std::optional<std::string> {
        auto it = p.find(k);
        return it == p.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (auto f = get("childPidFile")) {
        auto pid = start_sleeper();
        write_whole(wide(*f), pid ? std::to_string(*pid) : "0");
    }
    if (auto t = get("out")) put(out, as_line(*t));
    if (auto t = get("err")) put(err, as_line(*t));
    if (auto t = get("outHex")) put(out, unhex(*t));
    if (auto t = get("errHex")) put(err, unhex(*t));
    if (auto n = get("lines")) {
        std::string block;
        for (long k = 0, total = std::stol(*n); k < total; ++k) {
            block += "line " + std::to_string(k) + " of the fake game's output\n";
            if (block.size() >= 65536) {
                put(out, block);
                block.clear();
            }
        }
        put(out, block);
    }
    if (auto ms = get("sleepMs")) Sleep(static_cast<DWORD>(std::stoul(*ms)));
    if (auto f = get("waitFor")) {
        std::wstring name = wide(*f);
        for (int k = 0; k < 15000 && GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES; ++k) Sleep(20);
    }
    return get("exit") ? std::stoi(*get("exit")) : 0;
}

} // namespace

int main() {
    std::wstring command_line = GetCommandLineW();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (args.size() == 1 && args[0] == kSleeperClass) return sleeper();
    if (!args.empty() && (args[0] == L"-version" || args[0] == L"--version")) return print_version(GetStdHandle(STD_OUTPUT_HANDLE), err);
    auto c = read_command(args, err);
    if (!c) return 1;
    if (c->main_class.empty()) {
        put(err, "Error: no main class given\n");
        return 1;
    }
    if (c->main_class == "pebblehorn.Launch" && !run_as_helper(*c, err)) return 2;
    int code = play(*c, command_line);
    ExitProcess(static_cast<UINT>(code));
}
