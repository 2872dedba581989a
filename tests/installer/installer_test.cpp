// Pebblehorn's Windows installer, run for real under Wine: the installer of
// this build (1.0.1, with the command runner beside the program) and the one
// of a second build (1.0.2, the runner). Each test runs in a fresh Wine prefix
// of its own (tests/installer/fresh_prefix.sh): a user with nothing installed.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "platform/setup_contract.hpp"
#include "platform/windows_rules.hpp"
#include "net/net.hpp"
#include "settings/settings.hpp"
#include "support/https_server.hpp"
#include "support/runner_session.hpp"
#include "support/testing.hpp"
#include "updates/signing.hpp"

namespace installer_test {

namespace fs = std::filesystem;
namespace setup = pb::platform::setup;
using pb::Json;
using Clock = std::chrono::steady_clock;

const fs::path kCurrent = pb::fs::path_from_utf8(PB_SETUP_CURRENT); // 1.0.1
const fs::path kNext = pb::fs::path_from_utf8(PB_SETUP_NEXT);       // 1.0.2
// The player's installer (1.0.1): the program without the runner beside it.
const fs::path kPlayer = pb::fs::path_from_utf8(PB_SETUP_PLAYER);
// The program the shortcut starts; the runner is installed beside it.
const std::string kProgram = PB_SETUP_PROGRAM;
const std::wstring kEntry = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\io.github.pebblehorn.Launcher";
const std::string kWebView2Note =
    "Pebblehorn setup: the Microsoft Edge WebView2 Runtime is not installed: Pebblehorn cannot show its window until it "
    "is (https://developer.microsoft.com/microsoft-edge/webview2/)";

std::string utf8(std::wstring_view w) { return pb::fs::path_to_utf8(fs::path(std::wstring(w))); }

fs::path known_folder(const KNOWNFOLDERID& id) {
    PWSTR p = nullptr;
    fs::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &p))) out = p;
    CoTaskMemFree(p);
    return out;
}
fs::path default_folder() { return known_folder(FOLDERID_LocalAppData) / "Programs" / "Pebblehorn"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / "Pebblehorn.lnk"; }
fs::path data_root() { return known_folder(FOLDERID_RoamingAppData) / ".pebblehorn"; }
// WebView2's browser data, which the window keeps apart from the data root.
fs::path browser_data_parent() { return known_folder(FOLDERID_LocalAppData) / "Pebblehorn"; }
fs::path browser_data() { return browser_data_parent() / "WebView2"; }

// A value of the uninstall entry: text, a number as text, or "<none>".
std::string entry_value(const std::wstring& name) {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kEntry.c_str(), name.c_str(), RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
        return "<none>";
    std::vector<BYTE> data(size + 2);
    RegGetValueW(HKEY_CURRENT_USER, kEntry.c_str(), name.c_str(), RRF_RT_ANY, &type, data.data(), &size);
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data.data()));
    return utf8(reinterpret_cast<const wchar_t*>(data.data()));
}
bool entry_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kEntry.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// An owned COM interface.
template <class T> struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

struct Shortcut {
    std::string target, icon;
    int icon_index = -1;
};
Shortcut read_shortcut(const fs::path& lnk) {
    Shortcut s;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        Com<IShellLinkW> link;
        Com<IPersistFile> file;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link.p))) ||
            FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
            FAILED(file->Load(lnk.c_str(), STGM_READ)))
            return s;
        wchar_t buf[MAX_PATH * 4] = {};
        if (SUCCEEDED(link->GetPath(buf, MAX_PATH * 4, nullptr, SLGP_RAWPATH))) s.target = utf8(buf);
        int index = -1;
        if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH * 4, &index))) {
            s.icon = utf8(buf);
            s.icon_index = index;
        }
    }
    CoUninitialize();
    return s;
}

// Every file below `root` with its bytes, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[pb::fs::path_to_utf8(e.path().lexically_relative(root))] = pbtest::read_file(e.path());
    return files;
}

// A data root as a player leaves it: settings that differ from the defaults,
// an instance with a world, an account store.
void fill_data_root(const fs::path& root) {
    pb::Settings s;
    s.defaultMemoryMb = 3072;
    s.showSnapshots = true;
    pbtest::write_file(root / "settings.json", pb::json::pretty(pb::settings::to_json(s)));
    pbtest::write_file(root / "instances" / "Survival" / "instance.json", R"({"id":"Survival"})");
    pbtest::write_file(root / "instances" / "Survival" / ".minecraft" / "saves" / "World" / "level.dat",
                       std::string("\x1f\x8b\x08\0world", 9));
    pbtest::write_file(root / "accounts.json", R"({"accounts":[]})");
}

struct Ran {
    int code = -1;
    std::string out, err;
    std::shared_ptr<pbtest::TempDir> logs; // "out" and "err", which programs it started may still write to
    std::string err_now() const { return pbtest::read_file(logs->path() / "err"); }
};

// Runs the whole command line `line` of `program` with its output in files
// and waits for it to end (at most three minutes). `meanwhile` is called with
// the process and what it has written to standard error so far while it runs.
Ran run_line(const fs::path& program, const std::string& line,
             const std::function<void(HANDLE, DWORD, const std::string&)>& meanwhile = {}) {
    Ran r;
    r.logs = std::make_shared<pbtest::TempDir>();
    const pbtest::TempDir& tmp = *r.logs;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto open = [&](const fs::path& p, DWORD access, DWORD disposition) {
        return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open(tmp / "out", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = open(tmp / "err", GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::wstring wline = fs::path(pb::fs::path_from_utf8(line)).native();
    if (CreateProcessW(program.c_str(), wline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        const auto deadline = Clock::now() + std::chrono::minutes(3);
        while (WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
            if (Clock::now() > deadline) {
                TerminateProcess(pi.hProcess, 99);
                ADD_FAILURE() << "still running after three minutes: " << line;
                break;
            }
            if (meanwhile) meanwhile(pi.hProcess, pi.dwProcessId, pbtest::read_file(tmp / "err"));
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.code = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << line << ": error " << GetLastError();
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    r.out = pbtest::read_file(tmp / "out");
    r.err = pbtest::read_file(tmp / "err");
    return r;
}

// Runs an installer with `switches` after its name.
Ran install(const fs::path& setup_exe, const std::string& switches) {
    return run_line(setup_exe, pb::platform::windows_command_line(pb::fs::path_to_utf8(setup_exe), {}) + " " + switches);
}

// Asks every top-level window of process `pid` to close.
void close_windows(DWORD pid) {
    EnumWindows(
        [](HWND w, LPARAM wanted) -> BOOL {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == static_cast<DWORD>(wanted)) PostMessageW(w, WM_CLOSE, 0, 0);
            return TRUE;
        },
        static_cast<LPARAM>(pid));
}

// Waits up to a minute for `done`.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// What an install leaves in its folder: the programs, the uninstaller and
// its record of what was installed.
std::vector<std::string> installed_names(bool with_runner = true) {
    std::vector<std::string> names = {"uninstall.exe", "uninstall.list"};
    if (with_runner) names.push_back("pebblehorn-cmd.exe");
    if (kProgram == "pebblehorn.exe") names.insert(names.end(), {"pebblehorn.exe", "WebView2Loader.dll"});
    std::sort(names.begin(), names.end());
    return names;
}

std::string lines_of(const std::string& text) { return "\n" + text; }

// What is in `folder`, nothing when it is gone.
std::vector<std::string> names_left(const fs::path& folder) {
    return fs::exists(folder) ? pbtest::names_in(folder) : std::vector<std::string>{};
}

} // namespace installer_test

using namespace installer_test;

TEST(Installer, ASilentInstallMakesTheProgramItsShortcutAndItsUninstallEntry) {
    auto ran = install(kCurrent, "/S");
    ASSERT_EQ(ran.code, setup::kInstalled) << ran.err;
    const fs::path folder = default_folder();
    EXPECT_EQ(pbtest::names_in(folder), installed_names());
    // The programs are installed without their debug information, which is
    // kept beside the installer.
    EXPECT_LT(fs::file_size(folder / "pebblehorn-cmd.exe"), fs::file_size(pb::fs::path_from_utf8(PB_CMD_RUNNER)));
    EXPECT_TRUE(fs::exists(kCurrent.parent_path() / "debug" / "pebblehorn-cmd.exe.debug"));

    const std::string program = pb::fs::path_to_utf8(folder / kProgram);
    auto link = read_shortcut(shortcut());
    EXPECT_EQ(link.target, program);
    EXPECT_EQ(link.icon, program);
    EXPECT_EQ(link.icon_index, 0);

    const std::string dir = pb::fs::path_to_utf8(folder);
    struct Value {
        const wchar_t* name;
        std::string value;
    } values[] = {
        {L"DisplayName", "Pebblehorn"},
        {L"DisplayVersion", "1.0.1"},
        {L"Publisher", "Pebblehorn"},
        {L"DisplayIcon", program + ",0"},
        {L"InstallLocation", dir},
        {L"UninstallString", "\"" + dir + "\\uninstall.exe\""},
        {L"QuietUninstallString", "\"" + dir + "\\uninstall.exe\" /S"},
        {L"NoModify", "1"},
        {L"NoRepair", "1"},
    };
    for (const auto& v : values) EXPECT_EQ(entry_value(v.name), v.value) << utf8(v.name);
    uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(folder)) bytes += e.file_size();
    const long kib = std::stol(entry_value(L"EstimatedSize"));
    EXPECT_NEAR(kib, static_cast<long>(bytes / 1024), 4) << "EstimatedSize is the installed files' size in KiB";

    // The installed programs start: the runner answers; the window, in its
    // test mode, says that the WebView2 Runtime is missing (as under Wine).
    pbtest::TempDir home;
    auto reply = pbtest::call_cmd({home.path(), {}, {}, folder / "pebblehorn-cmd.exe"}, "system_info");
    EXPECT_EQ(reply["ok"]["version"], "1.0.1") << reply;
    if (kProgram == "pebblehorn.exe") {
        auto window = run_line(folder / kProgram, pb::platform::windows_command_line(program, {"--automation"}));
        EXPECT_NE(window.code, 0);
        EXPECT_NE(window.err.find("WebView2 Runtime"), std::string::npos) << window.err;
    }
}

// The runtime is looked up in its documented registry values, for the machine
// and for the user. Without it the installer says so and installs all the same.
TEST(Installer, WithoutTheWebView2RuntimeASilentInstallSaysSoAndInstalls) {
    const std::wstring client = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    struct Case {
        const char* what;
        HKEY root;
        std::wstring key;
        const wchar_t* pv; // nullptr: no value
        bool present;
    } cases[] = {
        {"nothing (as under Wine)", HKEY_CURRENT_USER, L"Software\\" + client, nullptr, false},
        {"the user's version 0.0.0.0", HKEY_CURRENT_USER, L"Software\\" + client, L"0.0.0.0", false},
        {"an empty version", HKEY_CURRENT_USER, L"Software\\" + client, L"", false},
        {"the user's runtime", HKEY_CURRENT_USER, L"Software\\" + client, L"131.0.2903.86", true},
        {"the machine's runtime", HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + client, L"131.0.2903.86", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\" + client).c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\WOW6432Node\\" + client).c_str());
        if (c.pv) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(c.root, c.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
            RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.pv), (wcslen(c.pv) + 1) * sizeof(wchar_t));
            RegCloseKey(key);
        }
        fs::remove(default_folder() / kProgram);
        auto ran = install(kCurrent, "/S");
        EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
        EXPECT_EQ(ran.err.find(kWebView2Note) != std::string::npos, !c.present) << ran.err;
        EXPECT_TRUE(fs::exists(default_folder() / kProgram));
    }
}

TEST(Installer, InstallingOverAnOlderVersionKeepsItsFolderTheDataRootAndTheSettings) {
    // The older version went into a folder the player chose.
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "Games" / "Pebble horn";
    auto first = install(kCurrent, "/S /D=" + pb::fs::path_to_utf8(chosen));
    ASSERT_EQ(first.code, setup::kInstalled) << first.err;
    ASSERT_TRUE(fs::exists(chosen / "pebblehorn-cmd.exe"));
    fill_data_root(data_root());
    const auto before = snapshot(data_root());

    auto second = install(kNext, "/S");
    ASSERT_EQ(second.code, setup::kInstalled) << second.err;
    EXPECT_EQ(snapshot(data_root()), before) << "the data root changed";
    EXPECT_FALSE(fs::exists(default_folder())) << "the new version went elsewhere";
    EXPECT_EQ(pbtest::names_in(chosen), installed_names());
    EXPECT_EQ(entry_value(L"DisplayVersion"), "1.0.2");
    EXPECT_EQ(entry_value(L"InstallLocation"), pb::fs::path_to_utf8(chosen));

    // The new build finds the player's settings (no PEBBLEHORN_HOME: the data
    // root's own place).
    auto run = pbtest::run_cmd({{}, {}, {}, chosen / "pebblehorn-cmd.exe"},
                               {pbtest::invocation(1, "system_info"), pbtest::invocation(2, "get_settings")});
    ASSERT_NE(run.reply(2), nullptr) << run.stderr_text;
    EXPECT_EQ((*run.reply(1))["ok"]["version"], "1.0.2");
    EXPECT_EQ((*run.reply(2))["ok"]["defaultMemoryMb"], 3072) << *run.reply(2);
    EXPECT_EQ((*run.reply(2))["ok"]["showSnapshots"], true) << *run.reply(2);
}

TEST(Installer, ASilentUninstallRemovesWhatItInstalledAndKeepsTheDataRoot) {
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    const fs::path folder = default_folder();
    fill_data_root(data_root());
    const auto before = snapshot(data_root());
    // A file of the player's own in the program's folder is not the uninstaller's.
    pbtest::write_file(folder / "my notes.txt", "keep me");
    // WebView2's browser data is the program's.
    pbtest::write_file(browser_data() / "EBWebView" / "Default" / "Network" / "Cookies", "cookies");

    const std::string quiet = entry_value(L"QuietUninstallString");
    auto ran = run_line(folder / "uninstall.exe", quiet);
    EXPECT_EQ(ran.code, 0) << ran.err;
    // The uninstaller goes on from a copy of itself, so that it can remove its own file.
    EXPECT_TRUE(eventually([&] { return !entry_exists() && !fs::exists(folder / "uninstall.exe"); }))
        << "the uninstaller did not finish";
    EXPECT_EQ(pbtest::names_in(folder), std::vector<std::string>{"my notes.txt"});
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(entry_exists());
    EXPECT_FALSE(fs::exists(browser_data_parent())) << "the browser data, and its then empty folder, stay";
    EXPECT_EQ(snapshot(data_root()), before) << "the data root changed";
}

namespace installer_test {

// Runs the uninstaller in `folder` silently and waits until it is done (it
// goes on from a copy of itself, so that it can remove its own file).
void uninstall(const fs::path& folder) {
    auto ran = run_line(folder / "uninstall.exe", pb::platform::windows_command_line(pb::fs::path_to_utf8(folder / "uninstall.exe"), {"/S"}));
    EXPECT_EQ(ran.code, 0) << ran.err;
    // Its last step is its last line, on the standard error it shares.
    EXPECT_TRUE(eventually([&] { return ran.err_now().find("Pebblehorn setup: removed Pebblehorn from ") != std::string::npos; }))
        << "the uninstaller did not finish: " << ran.err_now();
}

std::string arg(const fs::path& p) { return pb::fs::path_to_utf8(p); }

} // namespace installer_test

// The uninstaller removes what the installers placed and made in the folder,
// as their record says: here the runner's installer (1.0.2), which places
// pebblehorn-cmd.exe only. Files of the player's, also those named like the
// programs of other installers or like their copies, stay; a copy an installer
// stopped half way left (pebblehorn-cmd.exe.new, recorded before it was
// written) goes.
TEST(Installer, TheUninstallerRemovesWhatTheInstallersPlacedAndNothingElse) {
    const fs::path folder = default_folder();
    auto ran = install(kNext, "/S");
    ASSERT_EQ(ran.code, setup::kInstalled) << ran.err;
    ASSERT_EQ(pbtest::names_in(folder), (std::vector<std::string>{"pebblehorn-cmd.exe", "uninstall.exe", "uninstall.list"}));
    const std::vector<std::string> players = {"WebView2Loader.dll", "my notes.txt", "pebblehorn-cmd.exe.old-12-0",
                                              "pebblehorn-cmd.exe.old-backup", "pebblehorn.exe", "pebblehorn.exe.new"};
    for (const auto& name : players) pbtest::write_file(folder / name, "the player's");
    pbtest::write_file(folder / "pebblehorn-cmd.exe.new", "half written");
    uninstall(folder);
    EXPECT_EQ(pbtest::names_in(folder), players);
    EXPECT_FALSE(entry_exists());
    EXPECT_FALSE(fs::exists(shortcut()));

    // Without a file of the player's, the folder goes too.
    for (const auto& name : players) fs::remove(folder / name);
    ASSERT_EQ(install(kNext, "/S").code, setup::kInstalled);
    pbtest::write_file(folder / "pebblehorn-cmd.exe.new", "half written");
    uninstall(folder);
    EXPECT_FALSE(fs::exists(folder));
}

// One install per user: an install into another folder replaces the earlier
// install (its files go, a file of the player's stays), and takes over the
// entry and the shortcut; the browser data stays for it. Its uninstaller then
// removes it whole, the browser data with it.
TEST(Installer, AnInstallIntoAnotherFolderReplacesTheEarlierOne) {
    const fs::path first = known_folder(FOLDERID_LocalAppData) / "Games" / "Pebblehorn";
    const fs::path second = known_folder(FOLDERID_LocalAppData) / "Pebblehorn (new), mine";
    auto a = install(kCurrent, "/S /D=" + arg(first));
    ASSERT_EQ(a.code, setup::kInstalled) << a.err;
    pbtest::write_file(first / "my notes.txt", "keep me");
    fill_data_root(data_root());
    const auto before = snapshot(data_root());
    const fs::path cookies = browser_data() / "EBWebView" / "Default" / "Network" / "Cookies";
    pbtest::write_file(cookies, "cookies");

    auto b = install(kCurrent, "/S /D=" + arg(second));
    ASSERT_EQ(b.code, setup::kInstalled) << b.err;
    EXPECT_NE(b.err.find("Pebblehorn setup: removing the earlier install in " + arg(first) + "\n"), std::string::npos) << b.err;
    EXPECT_EQ(pbtest::names_in(first), std::vector<std::string>{"my notes.txt"});
    EXPECT_EQ(pbtest::names_in(second), installed_names());
    EXPECT_EQ(entry_value(L"InstallLocation"), arg(second));
    EXPECT_EQ(entry_value(L"UninstallString"), "\"" + arg(second) + "\\uninstall.exe\"");
    EXPECT_EQ(read_shortcut(shortcut()).target, arg(second / kProgram));
    EXPECT_EQ(pbtest::read_file(cookies), "cookies");

    // A file of the player's beside the browser data keeps its folder.
    pbtest::write_file(browser_data_parent() / "readme.txt", "the player's");
    uninstall(second);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(entry_exists());
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_EQ(pbtest::names_in(browser_data_parent()), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(snapshot(data_root()), before) << "the data root changed";
}

// The entry, the shortcut and the browser data belong to the install the
// entry names: the uninstaller of a copy of its folder removes the copy's
// files and leaves them, and the install, whole and listed.
TEST(Installer, UninstallingACopyOfTheProgramFolderLeavesTheInstallWhole) {
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    const fs::path copy = known_folder(FOLDERID_LocalAppData) / "Pebblehorn copy";
    fs::copy(default_folder(), copy);
    const fs::path cookies = browser_data() / "EBWebView" / "Default" / "Network" / "Cookies";
    pbtest::write_file(cookies, "cookies");
    uninstall(copy);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(pbtest::names_in(default_folder()), installed_names());
    EXPECT_EQ(entry_value(L"InstallLocation"), arg(default_folder()));
    EXPECT_EQ(read_shortcut(shortcut()).target, arg(default_folder() / kProgram));
    EXPECT_EQ(pbtest::read_file(cookies), "cookies");
}

namespace installer_test {

// `path` written with "/" for each "\".
std::string slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace installer_test

// A folder that /D= names and the installer cannot use as it stands fails the
// install with the reason and exit code 2, and nothing is installed anywhere.
TEST(Installer, ABadInstallFolderFailsAndInstallsNothing) {
    const std::string local = arg(known_folder(FOLDERID_LocalAppData));
    pbtest::write_file(known_folder(FOLDERID_LocalAppData) / "a file", "the player's");
    struct Case {
        std::string folder, said;
    } cases[] = {
        {"\"" + local + "\\Quoted\"", "/D= needs a folder's path, unquoted and last on the command line, not \"" + local + "\\Quoted\""},
        {local + "\\a|b", "/D= needs a folder's path, unquoted and last on the command line, not " + local + "\\a|b"},
        {local + "\\a file", "/D= needs a folder, and " + local + "\\a file is a file"},
        {"Games\\Pebblehorn", "/D= needs a full path, not \"Games\\Pebblehorn\""},
        {"\\Games", "/D= needs a full path, not \"\\Games\""},
        {"C:Games", "/D= needs a full path, not \"C:Games\""},
        {"", "/D= needs a folder"},
        {"C:\\", "cannot install into C:\\"},
        {"C:\\\\Games", "cannot install into C:\\\\Games"},
        {local + "\\a file\\inside", "cannot install into " + local + "\\a file\\inside"},
        {"Q:\\Games", "cannot install into Q:\\Games"},
        // "/" for "\" changes none of these
        {slashes(local) + "/a file", "/D= needs a folder, and " + slashes(local) + "/a file is a file"},
        {"Games/Pebblehorn", "/D= needs a full path, not \"Games/Pebblehorn\""},
        {"/Games", "/D= needs a full path, not \"/Games\""},
        {"C:Games/x", "/D= needs a full path, not \"C:Games/x\""},
        {"C:/", "cannot install into C:/"},
        {"C:\\/", "cannot install into C:\\/"},
        {"C://Games", "cannot install into C://Games"},
        {slashes(local) + "/a file/inside", "cannot install into " + slashes(local) + "/a file/inside"},
        {"Q:/Games", "cannot install into Q:/Games"},
    };
    for (const auto& c : cases) {
        auto ran = install(kCurrent, "/S /D=" + c.folder);
        EXPECT_EQ(ran.code, setup::kBadArguments) << c.folder << "\n" << ran.err;
        EXPECT_EQ(ran.err, "Pebblehorn setup: " + c.said + "\n") << c.folder;
        EXPECT_FALSE(fs::exists(default_folder())) << c.folder;
        EXPECT_FALSE(entry_exists()) << c.folder;
        EXPECT_FALSE(fs::exists(shortcut())) << c.folder;
    }
    EXPECT_FALSE(fs::exists(known_folder(FOLDERID_LocalAppData) / "Quoted"));
    EXPECT_EQ(pbtest::read_file(known_folder(FOLDERID_LocalAppData) / "a file"), "the player's");
    // A good one still installs there, a trailing backslash and all.
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "Pebble horn";
    auto good = install(kCurrent, "/S /D=" + arg(chosen) + "\\");
    EXPECT_EQ(good.code, setup::kInstalled) << good.err;
    EXPECT_EQ(pbtest::names_in(chosen), installed_names());
}

TEST(Installer, PassiveSwitchesAreReadAsTheUpdaterWritesThem) {
    const std::string none = "4294967292"; // no process has this id
    const std::string dir = pb::fs::path_to_utf8(known_folder(FOLDERID_LocalAppData));
    struct Case {
        std::string switches;
        int code;
        std::string said;
    } cases[] = {
        {"/S /passive /wait x1", setup::kBadArguments, "/wait needs a process id, not \"x1\""},
        {"/S /passive /wait 0", setup::kBadArguments, "/wait needs a process id, not \"0\""},
        {"/S /passive /wait 99999999999", setup::kBadArguments, "/wait needs a process id, not \"99999999999\""},
        {"/S /passive /wait", setup::kBadArguments, "/wait needs a value"},
        {"/S /passive /wait " + none + " /bound 0", setup::kBadArguments, "/bound needs a number of seconds, not \"0\""},
        {"/S /passive /dir pebblehorn", setup::kBadArguments, "/dir needs a full path, not \"pebblehorn\""},
        {"/S /passive /dir \"" + dir + "\\gone\"", setup::kInstallFailed, "the program folder " + dir + "\\gone does not exist"},
        {"/S /passive /restart notepad.exe", setup::kBadArguments,
         "/restart starts pebblehorn.exe or pebblehorn-cmd.exe, not \"notepad.exe\""},
        {"/S /wait " + none, setup::kBadArguments, "/wait and /restart are for /passive installs"},
        {"/S /quiet", setup::kBadArguments, "unknown argument \"/quiet\""},
    };
    for (const auto& c : cases) {
        auto ran = install(kCurrent, c.switches);
        EXPECT_EQ(ran.code, c.code) << c.switches << "\n" << ran.err;
        EXPECT_EQ(ran.err, "Pebblehorn setup: " + c.said + "\n") << c.switches;
        EXPECT_FALSE(fs::exists(default_folder())) << c.switches;
    }

    // A file that cannot be written (a folder holds its place beside the
    // program) fails the install, and nothing is put in place.
    fs::create_directories(default_folder() / "pebblehorn-cmd.exe.new");
    auto failed = install(kCurrent, "/S /passive /dir \"" + pb::fs::path_to_utf8(default_folder()) + "\"");
    EXPECT_EQ(failed.code, setup::kInstallFailed) << failed.err;
    EXPECT_NE(failed.err.find("Pebblehorn setup: writing " + pb::fs::path_to_utf8(default_folder() / "pebblehorn-cmd.exe") +
                              " failed\n"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(pbtest::names_in(default_folder()), std::vector<std::string>{"pebblehorn-cmd.exe.new"});
    EXPECT_FALSE(entry_exists());
    fs::remove(default_folder() / "pebblehorn-cmd.exe.new");

    // Installed, but the program to start again is not there (the 1.0.2
    // installer carries only the runner): the install stands, the exit code
    // says the start failed.
    auto unstarted = install(kNext, "/S /passive /dir \"" + pb::fs::path_to_utf8(default_folder()) + "\" /restart pebblehorn.exe");
    EXPECT_EQ(unstarted.code, setup::kRestartFailed) << unstarted.err;
    EXPECT_NE(unstarted.err.find("Pebblehorn setup: starting " + pb::fs::path_to_utf8(default_folder() / "pebblehorn.exe") +
                                 ": system error 2\n"),
              std::string::npos)
        << unstarted.err;
    EXPECT_EQ(entry_value(L"DisplayVersion"), "1.0.2");

    // The program started again gets the rest of the line as its arguments,
    // unchanged, also those that look like the installer's own switches: here
    // the runner is told to read its update key from "/S" and from a path
    // with a blank, a quote and a letter outside ASCII, and says it cannot.
    pbtest::TempDir tmp;
    for (const std::string& key : {std::string("/S"), pb::fs::path_to_utf8(tmp.path()) + "\\k\xc3\xa9y \"1\".pub"}) {
        setup::Request r;
        r.wait_pid = std::stoll(none);
        r.dir = default_folder();
        r.restart_program = "pebblehorn-cmd.exe";
        r.restart_args = {"--update-key", key};
        auto ran = run_line(kCurrent, setup::command_line(kCurrent, r));
        EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
        // The runner shares the installer's standard error and outlives it.
        const std::string refusal = "\ncannot read " + key + "\n";
        auto said = [&] {
            std::string text = ran.err_now();
            std::erase(text, '\r');
            return text;
        };
        EXPECT_TRUE(eventually([&] { return said().find(refusal) != std::string::npos; })) << said();
    }
}

namespace installer_test {

// An installed 1.0.1 runner, a data root naming the update server, and the
// server offering the 1.0.2 installer, signed as the maker signs a release.
// The key's path has a blank and a letter outside ASCII: the runner started
// again after the update must get it back unchanged to start at all.
struct UpdateSetup {
    pbtest::TempDir tmp;
    pbtest::TestKey key{tmp.path() / pb::fs::path_from_utf8("update key \xc3\xa9")};
    pbtest::HttpsServer server;
    fs::path home = tmp / "home";
    fs::path app = default_folder() / "pebblehorn-cmd.exe";

    UpdateSetup() {
        auto ran = install(kCurrent, "/S");
        EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
        pb::Settings s;
        s.updateUrl = "https://updates.example.test/v1/update";
        pbtest::write_file(home / "settings.json", pb::json::pretty(pb::settings::to_json(s)));
        const std::string name = "pebblehorn-1.0.2-windows-x86_64-setup.exe";
        auto package = tmp / name;
        fs::copy_file(kNext, package);
        std::string signature =
            key.sign(package, "timestamp:1700000000 file:" + name + " version:1.0.2 target:" + pbtest::kUpdatePlatform);
        Json doc = {{"version", "1.0.2"},
                    {"notes", "Faster start"},
                    {"platforms", {{pbtest::kUpdatePlatform, {{"url", "https://updates.example.test/pkg/" + name}, {"signature", signature}}}}}};
        server.serve("/v1/update/windows/x86_64/1.0.1", pb::json::compact(doc), "application/json");
        server.serve("/pkg/" + name, pbtest::read_file(package));
    }
    pbtest::RunnerOptions options() const {
        auto args = server.runner_args();
        args.insert(args.end(), {"--update-key", pb::fs::path_to_utf8(key.pub)});
        return {home, args, {}, app};
    }
};

} // namespace installer_test

// The self-update through the installer in passive mode: the running runner
// hands over and ends; the installer (with its progress window) waits for
// it, replaces it and starts it again with its arguments and its standard
// handles, so the same session goes on with the new build.
TEST(Installer, ThePassiveInstallerUpdatesTheRunningProgramAndStartsItAgain) {
    UpdateSetup s;
    const std::string old_digest = pb::net::sha1_hex(s.app).value_or("?");
    pbtest::RunnerSession session(s.options());
    EXPECT_EQ(session.call(1, "system_info")["ok"]["version"], "1.0.1");
    EXPECT_EQ(session.call(2, "update_check")["ok"]["available"], true);
    const int old_pid = session.pid();
    session.send(3, "update_install");
    ASSERT_TRUE(session.ended(std::chrono::minutes(2))) << "the runner did not end for the installer";
    auto restarted = session.call(4, "system_info");
    EXPECT_EQ(restarted["ok"]["version"], "1.0.2") << "the restarted runner does not answer as the new build: " << restarted;
    EXPECT_NE(pb::net::sha1_hex(s.app).value_or("?"), old_digest);
    EXPECT_EQ(entry_value(L"DisplayVersion"), "1.0.2");
    EXPECT_EQ(pbtest::names_in(default_folder()), installed_names()) << "something was left beside the program";
    auto again = session.call(5, "update_check");
    EXPECT_EQ(again["ok"]["available"], false) << again;
    EXPECT_EQ(again["ok"]["current"], "1.0.2") << again;
    auto run = session.finish();
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    for (const auto& l : run.lines) EXPECT_FALSE(l.contains("id") && l["id"] == 3) << "update_install answered: " << l;
    // The installer's steps, in order, on the standard error it shared.
    const std::string app = pb::fs::path_to_utf8(s.app);
    const std::vector<std::string> steps = {"Pebblehorn setup: waiting for process " + std::to_string(old_pid) + " to end",
                                            "Pebblehorn setup: process " + std::to_string(old_pid) + " ended",
                                            "Pebblehorn setup: installed " + app, "Pebblehorn setup: starting " + app};
    size_t at = 0;
    for (const auto& step : steps) {
        at = run.stderr_text.find(step, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << lines_of(run.stderr_text);
    }
}

namespace installer_test {

// Working folders the program may have been started from, which the installer
// starts it again in.
struct StartedFrom {
    const char* name;
    std::function<fs::path()> folder;
};
const StartedFrom kStartFolders[] = {
    {"DriveRoot", [] { return fs::path(L"C:\\"); }},
    {"SpacesAndPunctuation",
     [] { return fs::path(L"C:\\Program Files (x86)\\My Games, 'old' & new; (1)"); }},
    {"NonAscii", [] { return known_folder(FOLDERID_LocalAppData) / L"Spiele f\u00fcr J\u00fcrgen \u65e5\u672c"; }},
};
void PrintTo(const StartedFrom& s, std::ostream* os) { *os << s.name; }

class PassiveUpdateFrom : public testing::TestWithParam<StartedFrom> {};

} // namespace installer_test

// The self-update from whatever folder the program was started in: the
// installer starts the new build again there. The update key is named
// relative to that folder, so the new build finds it (and starts at all)
// only when it runs there.
TEST_P(PassiveUpdateFrom, RestartsTheNewBuildInThatFolder) {
    UpdateSetup s;
    const fs::path cwd = GetParam().folder();
    fs::create_directories(cwd);
    const std::string key_name = "update key \xc3\xa9.pub";
    fs::copy_file(s.key.pub, cwd / pb::fs::path_from_utf8(key_name), fs::copy_options::overwrite_existing);
    auto options = s.options();
    options.extra_args.back() = key_name;
    options.cwd = cwd;
    pbtest::RunnerSession session(options);
    EXPECT_EQ(session.call(1, "system_info")["ok"]["version"], "1.0.1");
    ASSERT_EQ(session.call(2, "update_check")["ok"]["available"], true);
    session.send(3, "update_install");
    ASSERT_TRUE(session.ended(std::chrono::minutes(2))) << "the runner did not end for the installer";
    auto restarted = session.call(4, "system_info");
    EXPECT_EQ(restarted["ok"]["version"], "1.0.2") << restarted;
    EXPECT_EQ(session.call(5, "update_check")["ok"]["current"], "1.0.2");
    auto run = session.finish();
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("Pebblehorn setup: starting " + pb::fs::path_to_utf8(s.app)), std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("system error"), std::string::npos) << run.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(Installer, PassiveUpdateFrom, testing::ValuesIn(kStartFolders),
                         [](const testing::TestParamInfo<StartedFrom>& i) { return std::string(i.param.name); });

// A program that does not end within the bound: the installer stops with
// the reason in its window (until the player closes it) and its exit code,
// and the old program stays in place and goes on working.
TEST(Installer, AProgramThatDoesNotEndKeepsTheOldBuildInPlaceAndWorking) {
    UpdateSetup s;
    const std::string old_digest = pb::net::sha1_hex(s.app).value_or("?");
    pbtest::RunnerSession session(s.options());
    EXPECT_EQ(session.call(1, "system_info")["ok"]["version"], "1.0.1");
    setup::Request r;
    r.wait_pid = session.pid();
    r.wait_bound = std::chrono::seconds(2);
    r.dir = default_folder();
    r.restart_program = "pebblehorn-cmd.exe";
    r.restart_args = s.options().extra_args;
    const std::string failure = "Pebblehorn setup: Pebblehorn (process " + std::to_string(session.pid()) +
                                ") did not end within 2 seconds; nothing was installed\n";
    bool shown = false;
    auto ran = run_line(kNext, setup::command_line(kNext, r), [&](HANDLE, DWORD pid, const std::string& err) {
        // The window stays on the failure until it is closed.
        if (err.find(failure) != std::string::npos) {
            shown = true;
            close_windows(pid);
        }
    });
    EXPECT_TRUE(shown) << ran.err;
    EXPECT_EQ(ran.code, setup::kStillRunning) << ran.err;
    EXPECT_EQ(ran.err, "Pebblehorn setup: waiting for process " + std::to_string(session.pid()) + " to end\n" + failure);
    EXPECT_EQ(pb::net::sha1_hex(s.app).value_or("?"), old_digest);
    EXPECT_EQ(pbtest::names_in(default_folder()), installed_names());
    EXPECT_EQ(entry_value(L"DisplayVersion"), "1.0.1");
    EXPECT_EQ(session.call(2, "system_info")["ok"]["version"], "1.0.1");
}

namespace installer_test {

// The texts of a window and of every window inside it.
std::vector<std::pair<HWND, std::string>> texts_in(HWND top) {
    std::vector<std::pair<HWND, std::string>> found;
    auto text_of = [](HWND w) {
        wchar_t buf[1024] = {};
        DWORD_PTR n = 0;
        SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n);
        return utf8(buf);
    };
    found.emplace_back(top, text_of(top));
    struct Ctx {
        decltype(found)* out;
        decltype(text_of)* text;
    } ctx{&found, &text_of};
    EnumChildWindows(
        top,
        [](HWND w, LPARAM p) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(p);
            c->out->emplace_back(w, (*c->text)(w));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return found;
}

std::vector<HWND> windows_of(DWORD pid) {
    struct Ctx {
        DWORD pid;
        std::vector<HWND> found;
    } ctx{pid, {}};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == c->pid && IsWindowVisible(w)) c->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

void click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

struct Interactive {
    Ran ran;
    std::vector<std::string> seen; // the pages and messages, in order
};

// The interactive installer, driven as a player would: Next on the welcome
// page, `typed` in the folder box, Install; the missing WebView2 Runtime is
// told in a message that offers Microsoft's page (answered No); Finish with
// "Start Pebblehorn" unticked.
Interactive install_interactively(const std::wstring& typed) {
    Interactive out;
    auto& seen = out.seen;
    auto saw = [&](const std::string& what) {
        if (seen.empty() || seen.back() != what) {
            seen.push_back(what);
            return true;
        }
        return false;
    };
    out.ran = run_line(kCurrent, pb::platform::windows_command_line(pb::fs::path_to_utf8(kCurrent), {}),
                       [&](HANDLE, DWORD pid, const std::string&) {
        for (HWND top : windows_of(pid)) {
            auto texts = texts_in(top);
            auto has = [&](const std::string& t) {
                return std::any_of(texts.begin(), texts.end(), [&](const auto& x) { return x.second.find(t) != std::string::npos; });
            };
            if (GetDlgItem(top, IDNO) && has("WebView2")) {
                for (const auto& [w, t] : texts)
                    if (t.find("WebView2") != std::string::npos && saw(t)) click(top, IDNO);
            } else if (has("Welcome to Pebblehorn Setup")) {
                if (saw("welcome")) click(top, IDOK);
            } else if (has("Choose Install Location")) {
                for (const auto& [w, t] : texts) {
                    wchar_t cls[32] = {};
                    GetClassNameW(w, cls, 32);
                    if (std::wstring(cls) == L"Edit" && saw("folder")) {
                        SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
                        click(top, IDOK);
                    }
                }
            } else if (has("Start Pebblehorn")) {
                for (const auto& [w, t] : texts)
                    if (t == "Start Pebblehorn" && saw("finish")) {
                        SendMessageW(w, BM_SETCHECK, BST_UNCHECKED, 0);
                        click(top, IDOK);
                    }
            }
        }
    });
    return out;
}

} // namespace installer_test

TEST(Installer, TheInteractiveInstallerWelcomesAsksTheFolderAndFinishes) {
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "My Games" / "Pebblehorn";
    auto [ran, seen] = install_interactively(chosen.native());
    EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
    const std::vector<std::string> expected = {
        "welcome", "folder",
        "Pebblehorn needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on this "
        "computer.\r\n\r\nOpen Microsoft's download page?",
        "finish"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(pbtest::names_in(chosen), installed_names());
    EXPECT_EQ(read_shortcut(shortcut()).target, pb::fs::path_to_utf8(chosen / kProgram));
    EXPECT_FALSE(fs::exists(default_folder()));
}

// A "/" typed in the folder box separates folders as "\" does: the folder
// is the one typed with "\", not a name without the "/".
TEST(Installer, AFolderTypedWithForwardSlashesIsTheFolderWithBackslashes) {
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "My Games" / "Pebblehorn";
    const std::string local = arg(known_folder(FOLDERID_LocalAppData));
    auto [ran, seen] = install_interactively(pb::fs::path_from_utf8(local + "\\My Games/Pebblehorn/").native());
    EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
    EXPECT_EQ(seen.size(), 4u) << testing::PrintToString(seen);
    EXPECT_EQ(names_left(chosen), installed_names());
    EXPECT_FALSE(fs::exists(known_folder(FOLDERID_LocalAppData) / "My GamesPebblehorn"));
    EXPECT_EQ(entry_value(L"InstallLocation"), arg(chosen));
    EXPECT_EQ(read_shortcut(shortcut()).target, arg(chosen / kProgram));
}

namespace installer_test {

std::string short_name(const fs::path& p) {
    wchar_t buf[MAX_PATH * 4] = {};
    DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH * 4);
    return n > 0 && n < MAX_PATH * 4 ? utf8(buf) : "";
}

// `p` through Wine's drive Z:, the machine's own root: another drive's name
// for the same folder, as a substituted drive gives one on Windows.
std::string through_drive_z(const fs::path& p) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return "";
    char* name = unix_name(p.c_str());
    if (!name) return "";
    std::string out = "Z:" + std::string(name);
    HeapFree(GetProcessHeap(), 0, name);
    std::replace(out.begin(), out.end(), '/', '\\');
    // C: is a link in the prefix's "dosdevices" to its "drive_c".
    const std::string link = "\\dosdevices\\c:\\";
    if (auto at = out.find(link); at != std::string::npos) out.replace(at, link.size(), "\\drive_c\\");
    return out;
}

} // namespace installer_test

// Installing again into the installed folder, named another way (through
// "." or "..", by its short name, through another drive), is an
// install over it: the earlier install is that folder, so nothing of it is
// removed, and the entry and the shortcut name the folder in one full form.
TEST(Installer, InstallingAgainIntoTheSameFolderNamedAnotherWayKeepsTheProgram) {
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    const fs::path folder = default_folder();
    const std::string local = arg(known_folder(FOLDERID_LocalAppData));
    const std::string other_drive = through_drive_z(folder);
    ASSERT_NE(other_drive, "");
    ASSERT_TRUE(fs::exists(pb::fs::path_from_utf8(other_drive + "\\uninstall.exe"))) << other_drive;
    const std::string brief = short_name(folder);
    ASSERT_NE(brief, "");
    ASSERT_NE(brief, arg(folder));
    struct Case {
        std::string folder, location;
    } cases[] = {
        {local + "\\Programs\\x\\..\\Pebblehorn", arg(folder)},
        {local + "\\Programs\\.\\Pebblehorn", arg(folder)},
        {brief, arg(folder)},
        {other_drive, other_drive},
        {slashes(arg(folder)), arg(folder)},
        {slashes(local) + "\\Programs/x/../Pebblehorn/", arg(folder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto ran = install(kCurrent, "/S /D=" + c.folder);
        ASSERT_EQ(ran.code, setup::kInstalled) << ran.err;
        EXPECT_EQ(ran.err.find("removing the earlier install"), std::string::npos) << ran.err;
        EXPECT_EQ(pbtest::names_in(folder), installed_names());
        EXPECT_EQ(entry_value(L"InstallLocation"), c.location);
        EXPECT_EQ(entry_value(L"UninstallString"), "\"" + c.location + "\\uninstall.exe\"");
        EXPECT_EQ(read_shortcut(shortcut()).target, c.location + "\\" + kProgram);
    }
    EXPECT_FALSE(fs::exists(known_folder(FOLDERID_LocalAppData) / "Programs" / "x"));
}

// An install named through ".." is written in its one full form, which its
// uninstaller finds as its own: the entry and the shortcut go with it.
TEST(Installer, AnInstallNamedThroughDotsIsUninstalledWhole) {
    const std::string local = arg(known_folder(FOLDERID_LocalAppData));
    auto ran = install(kCurrent, "/S /D=" + local + "\\Programs\\x\\..\\.\\Pebblehorn");
    ASSERT_EQ(ran.code, setup::kInstalled) << ran.err;
    EXPECT_EQ(entry_value(L"InstallLocation"), arg(default_folder()));
    EXPECT_EQ(read_shortcut(shortcut()).target, arg(default_folder() / kProgram));
    uninstall(default_folder());
    EXPECT_FALSE(fs::exists(default_folder()));
    EXPECT_FALSE(entry_exists());
    EXPECT_FALSE(fs::exists(shortcut()));

    // A folder that ".." makes a drive's root is refused, as one named so is.
    for (const std::string folder : {"C:\\x\\..", "C:/x/..", "C:/x\\../"}) {
        auto root = install(kCurrent, "/S /D=" + folder);
        EXPECT_EQ(root.code, setup::kBadArguments) << folder << "\n" << root.err;
        EXPECT_NE(root.err.find("Pebblehorn setup: cannot install into C:\\"), std::string::npos) << folder << "\n" << root.err;
        EXPECT_FALSE(fs::exists("C:\\uninstall.list")) << folder;
        EXPECT_FALSE(entry_exists()) << folder;
    }
}

// "/" separates folders as "\" does: a folder written with it, alone or
// beside "\", is installed as the one written with "\" is, and the entry,
// the shortcut and the uninstaller name it so.
TEST(Installer, AFolderWrittenWithForwardSlashesIsInstalledAsWithBackslashes) {
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "Games" / "Pebble horn";
    const std::string folder = arg(chosen);
    const std::string local = arg(known_folder(FOLDERID_LocalAppData));
    for (const std::string& written : {folder, slashes(folder), slashes(folder) + "/", slashes(local) + "\\Games/Pebble horn",
                                       local + "/Games\\Pebble horn\\"}) {
        SCOPED_TRACE(written);
        auto ran = install(kCurrent, "/S /D=" + written);
        EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
        if (ran.code != setup::kInstalled) continue;
        EXPECT_EQ(names_left(chosen), installed_names());
        EXPECT_FALSE(fs::exists(default_folder()));
        EXPECT_EQ(entry_value(L"InstallLocation"), folder);
        EXPECT_EQ(entry_value(L"UninstallString"), "\"" + folder + "\\uninstall.exe\"");
        EXPECT_EQ(entry_value(L"DisplayIcon"), folder + "\\" + kProgram + ",0");
        EXPECT_EQ(read_shortcut(shortcut()).target, folder + "\\" + kProgram);
        uninstall(chosen);
        EXPECT_FALSE(fs::exists(chosen));
        EXPECT_FALSE(entry_exists());
        EXPECT_FALSE(fs::exists(shortcut()));
    }
}

// A record the uninstaller cannot read (missing, empty, in UTF-16, a folder
// in its place) names nothing: the programs the installers place go by their
// fixed names all the same, and with them the entry and the shortcut.
TEST(Installer, WithoutAReadableRecordTheUninstallerStillRemovesThePrograms) {
    const fs::path folder = default_folder();
    const fs::path record = folder / "uninstall.list";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::vector<std::string> left;
    } cases[] = {
        {"missing", [&] { fs::remove(record); }, {}},
        {"empty", [&] { pbtest::write_file(record, ""); }, {}},
        {"UTF-16",
         [&] {
             std::string text = "\xff\xfe";
             for (char ch : std::string("pebblehorn.exe\r\nWebView2Loader.dll\r\npebblehorn-cmd.exe\r\n")) {
                 text += ch;
                 text += '\0';
             }
             pbtest::write_file(record, text);
         },
         {}},
        {"a folder",
         [&] {
             fs::remove(record);
             fs::create_directories(record);
         },
         {"uninstall.list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
        c.spoil();
        uninstall(folder);
        if (c.left.empty()) EXPECT_FALSE(fs::exists(folder)) << testing::PrintToString(pbtest::names_in(folder));
        else EXPECT_EQ(pbtest::names_in(folder), c.left);
        EXPECT_FALSE(entry_exists());
        EXPECT_FALSE(fs::exists(shortcut()));
        fs::remove_all(folder);
    }
}

namespace installer_test {

// The programs each installer carries.
std::vector<std::string> window_package() {
    if (kProgram == "pebblehorn.exe") return {"WebView2Loader.dll", "pebblehorn.exe"};
    return {"pebblehorn-cmd.exe"}; // a build without the window
}
std::vector<std::string> package_of(const fs::path& setup_exe) {
    if (setup_exe == kPlayer) return window_package();
    if (setup_exe == kNext) return {"pebblehorn-cmd.exe"};
    auto both = window_package();
    if (kProgram == "pebblehorn.exe") both.push_back("pebblehorn-cmd.exe");
    std::sort(both.begin(), both.end());
    return both;
}
const std::vector<std::string> kAllPrograms = {"WebView2Loader.dll", "pebblehorn-cmd.exe", "pebblehorn.exe"};

} // namespace installer_test

// Without a record, the uninstaller removes by name only the programs its own
// package carries: a file of the player's named like a program of another
// package (the runner beside the player's window) stays.
TEST(Installer, WithoutARecordTheUninstallerRemovesOnlyItsOwnPackagesPrograms) {
    const fs::path folder = default_folder();
    for (const auto& setup_exe : {kPlayer, kNext, kCurrent}) {
        SCOPED_TRACE(arg(setup_exe));
        fs::remove_all(folder);
        auto ran = install(setup_exe, "/S");
        ASSERT_EQ(ran.code, setup::kInstalled) << ran.err;
        const auto carried = package_of(setup_exe);
        auto names = carried;
        names.insert(names.end(), {"uninstall.exe", "uninstall.list"});
        std::sort(names.begin(), names.end());
        ASSERT_EQ(pbtest::names_in(folder), names);
        std::vector<std::string> players;
        for (const auto& name : kAllPrograms)
            if (std::find(carried.begin(), carried.end(), name) == carried.end()) {
                pbtest::write_file(folder / name, "the player's");
                players.push_back(name);
            }
        fs::remove(folder / "uninstall.list");
        uninstall(folder);
        EXPECT_EQ(names_left(folder), players);
        for (const auto& name : players) EXPECT_EQ(pbtest::read_file(folder / name), "the player's") << name;
        EXPECT_FALSE(entry_exists());
        EXPECT_FALSE(fs::exists(shortcut()));
    }
}

// An install that fails removes the copies it wrote beside their places, and
// no file of another name: here the runner's installer (1.0.2), and files of
// the player's named like the staged copies of the window's.
TEST(Installer, AFailedInstallRemovesOnlyTheCopiesItWrote) {
    const fs::path folder = default_folder();
    const std::vector<std::string> players = {"WebView2Loader.dll.new", "pebblehorn.exe.new"};
    for (const auto& name : players) pbtest::write_file(folder / name, "the player's");
    // a folder holds the place of the runner's copy
    fs::create_directories(folder / "pebblehorn-cmd.exe.new");
    auto ran = install(kNext, "/S /D=" + arg(folder));
    EXPECT_EQ(ran.code, setup::kInstallFailed) << ran.err;
    EXPECT_NE(ran.err.find("Pebblehorn setup: writing " + arg(folder / "pebblehorn-cmd.exe") + " failed\n"), std::string::npos)
        << ran.err;
    EXPECT_EQ(pbtest::names_in(folder), (std::vector<std::string>{"WebView2Loader.dll.new", "pebblehorn-cmd.exe.new", "pebblehorn.exe.new"}));
    for (const auto& name : players) EXPECT_EQ(pbtest::read_file(folder / name), "the player's") << name;
    EXPECT_FALSE(entry_exists());
}

namespace installer_test {

// The small drive the tests' runner mounted (fresh_prefix.sh): its root, or
// nothing where none could be made.
std::optional<fs::path> small_drive() {
    const char* letter = std::getenv("PB_TEST_SMALL_DRIVE");
    if (!letter || !*letter) return std::nullopt;
    return fs::path(pb::fs::path_from_utf8(std::string(letter) + "\\"));
}

uint64_t free_bytes(const fs::path& dir) {
    ULARGE_INTEGER available{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) << "error " << GetLastError();
    return available.QuadPart;
}

// The bytes a file of `size` bytes takes on the small drive (a memory file
// system: whole pages).
uint64_t on_small_drive(uint64_t size) { return (size + 4095) / 4096 * 4096; }

// Fills the small drive `drive` with one file, `drive`\filler, until `left`
// bytes are free.
void leave_free(const fs::path& drive, uint64_t left) {
    fs::remove(drive / "filler");
    const uint64_t now = free_bytes(drive);
    ASSERT_GT(now, left) << "the small drive has too little room for this case";
    std::ofstream out(drive / "filler", std::ios::binary);
    const std::string zeros(1 << 20, '\0');
    for (uint64_t n = now - left; n > 0;) {
        const auto k = static_cast<std::streamsize>(std::min<uint64_t>(n, zeros.size()));
        out.write(zeros.data(), k);
        n -= static_cast<uint64_t>(k);
    }
    out.close();
    ASSERT_TRUE(out) << "filling the small drive failed";
}

// Every file in `folder` by name, with its size and digest: what a failed
// install must leave as it was (large programs among them).
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[pb::fs::path_to_utf8(e.path().filename())] =
            e.is_regular_file() ? std::to_string(e.file_size()) + " " + pb::net::sha1_hex(e.path()).value_or("?") : "folder";
    return files;
}

// The installer's reason for a drive without room for `folder`'s install.
std::string no_room(const fs::path& folder) {
    return "there is not enough space on the drive of " + arg(folder) + ": Pebblehorn needs ";
}

} // namespace installer_test

// A drive without room for the package fails the install before anything is
// written, with its own exit code and the reason, and leaves the folder as it
// was: a new install's folders are not made, an earlier install keeps its
// programs, its uninstaller, its record and its entry.
TEST(Installer, ADriveWithoutRoomIsToldAndLeftAsItWas) {
    const auto drive = small_drive();
    if (!drive) GTEST_SKIP() << "no small drive: no mount namespace could be made here";
    const fs::path earlier = *drive / "Pebblehorn";
    ASSERT_EQ(install(kNext, "/S /D=" + arg(earlier)).code, setup::kInstalled);
    const auto before = contents(earlier);
    const fs::path games = *drive / "Games";
    struct Case {
        const char* what;
        fs::path setup_exe, folder;
    } cases[] = {
        {"a new folder", kCurrent, games / "Pebblehorn"},
        {"a new folder, the player's installer", kPlayer, games / "Pebblehorn"},
        {"over an earlier install", kCurrent, earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(leave_free(*drive, 1 << 20));
        auto ran = install(c.setup_exe, "/S /D=" + arg(c.folder));
        EXPECT_EQ(ran.code, setup::kDiskFull) << ran.err;
        EXPECT_NE(ran.err.find("Pebblehorn setup: " + no_room(c.folder)), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(" is free; nothing was installed\n"), std::string::npos) << ran.err;
        EXPECT_FALSE(fs::exists(games));
        EXPECT_EQ(contents(earlier), before);
        EXPECT_EQ(entry_value(L"DisplayVersion"), "1.0.2");
        EXPECT_EQ(entry_value(L"InstallLocation"), arg(earlier));
    }
}

// The drive fills up after the installer found room for the package (another
// program wrote to it while the installer waited for Pebblehorn to end): a
// program's copy that cannot be written to its end, or the uninstaller, fails
// the install with the same exit code and reason, and everything it wrote is
// undone: the earlier programs, the uninstaller, the record and the entry
// are as they were.
TEST(Installer, ADriveThatFillsUpDuringTheInstallIsLeftAsItWas) {
    const auto drive = small_drive();
    if (!drive) GTEST_SKIP() << "no small drive: no mount namespace could be made here";
    const fs::path folder = *drive / "Pebblehorn";
    ASSERT_EQ(install(kCurrent, "/S /D=" + arg(folder)).code, setup::kInstalled);
    uint64_t programs = 0;
    for (const auto& name : package_of(kCurrent)) programs += on_small_drive(fs::file_size(folder / name));
    const uint64_t uninstaller = fs::file_size(folder / "uninstall.exe");
    // The earlier programs differ from the installer's.
    for (const auto& name : package_of(kCurrent)) pbtest::write_file(folder / name, "an earlier " + name);
    const auto before = contents(folder);
    struct Case {
        const char* what;
        uint64_t left;        // bytes free once the drive has filled up
        fs::path not_written; // what the installer could not write
    } cases[] = {
        // less than the first program, written first
        {"a program's copy", 256 * 1024, folder / kProgram},
        // the programs' copies and the record's new lines, not the uninstaller
        {"the uninstaller", programs + 4096 + uninstaller / 2, folder / "uninstall.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(*drive / "filler");
        pbtest::TempDir home;
        pbtest::RunnerOptions options;
        options.home = home.path();
        pbtest::RunnerSession waited(options);
        const std::string pid = std::to_string(waited.pid());
        bool filled = false;
        auto ran = run_line(kCurrent,
                            pb::platform::windows_command_line(arg(kCurrent), {}) + " /S /passive /wait " + pid + " /dir \"" +
                                arg(folder) + "\"",
                            [&](HANDLE, DWORD, const std::string& err) {
                                if (filled || err.find("waiting for process " + pid + " to end\n") == std::string::npos) return;
                                filled = true;
                                leave_free(*drive, c.left);
                                waited.finish();
                            });
        EXPECT_TRUE(filled) << ran.err;
        EXPECT_EQ(ran.code, setup::kDiskFull) << ran.err;
        EXPECT_NE(ran.err.find("Pebblehorn setup: writing " + arg(c.not_written) + " failed: " + no_room(folder)), std::string::npos)
            << ran.err;
        EXPECT_NE(ran.err.find(" is free; nothing was installed\n"), std::string::npos) << ran.err;
        EXPECT_EQ(contents(folder), before);
        EXPECT_EQ(entry_value(L"InstallLocation"), arg(folder));
        EXPECT_EQ(entry_value(L"UninstallString"), "\"" + arg(folder / "uninstall.exe") + "\"");
    }
}

// A program held open (by a scanner, say, or a running window holding its
// loader) when an install replaces the package's programs: none of them is
// replaced, the install fails naming it, and each program stays the earlier
// one, beside the earlier uninstaller and record. Once it is free the
// install goes through.
TEST(Installer, AProgramInUseKeepsEveryProgramAsItWas) {
    const fs::path folder = default_folder();
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    const auto installed = contents(folder);
    std::vector<std::string> held = {"pebblehorn-cmd.exe", "uninstall.exe"};
    if (kProgram == "pebblehorn.exe") held.insert(held.begin(), "WebView2Loader.dll");
    for (const auto& name : package_of(kCurrent)) pbtest::write_file(folder / name, "an earlier " + name);
    const auto before = contents(folder);
    for (const auto& name : held) {
        SCOPED_TRACE(name);
        HANDLE busy = CreateFileW((folder / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(busy, INVALID_HANDLE_VALUE);
        auto ran = install(kCurrent, "/S");
        CloseHandle(busy);
        EXPECT_EQ(ran.code, setup::kInstallFailed) << ran.err;
        EXPECT_NE(ran.err.find("Pebblehorn setup: replacing " + arg(folder / name) + " failed"), std::string::npos) << ran.err;
        EXPECT_EQ(contents(folder), before);
        EXPECT_EQ(entry_value(L"DisplayVersion"), "1.0.1");
    }
    auto freed = install(kCurrent, "/S");
    EXPECT_EQ(freed.code, setup::kInstalled) << freed.err;
    EXPECT_EQ(contents(folder), installed);
}

// A program the uninstaller cannot remove (in use) is said, with the exit
// code; the uninstaller, its record, the entry and the shortcut stay, so
// that it can run again once the program has ended.
TEST(Installer, AProgramInUseIsSaidAndTheUninstallCanBeRunAgain) {
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    const fs::path folder = default_folder();
    HANDLE busy = CreateFileW((folder / "pebblehorn-cmd.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    const std::string folder_text = arg(folder);
    // "_?=" (to the line's end) keeps it in place, so its exit code is its own.
    auto ran = run_line(folder / "uninstall.exe",
                        pb::platform::windows_command_line(arg(folder / "uninstall.exe"), {"/S"}) + " _?=" + folder_text);
    CloseHandle(busy);
    EXPECT_EQ(ran.code, 4) << ran.err;
    EXPECT_NE(ran.err.find("Pebblehorn setup: pebblehorn-cmd.exe could not be removed from " + folder_text), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("removed Pebblehorn"), std::string::npos) << ran.err;
    EXPECT_TRUE(fs::exists(folder / "uninstall.exe"));
    EXPECT_TRUE(fs::exists(folder / "uninstall.list"));
    EXPECT_TRUE(entry_exists());
    EXPECT_TRUE(fs::exists(shortcut()));
    uninstall(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(entry_exists());
}

// A line of the record longer than one read is no name, whatever its pieces
// are: here its tail would name pebblehorn.exe, a file of the player's beside
// the runner's installer's program.
TEST(Installer, ARecordLineLongerThanOneReadNamesNothing) {
    const fs::path folder = default_folder();
    ASSERT_EQ(install(kNext, "/S").code, setup::kInstalled);
    pbtest::write_file(folder / "pebblehorn.exe", "the player's");
    std::string lines;
    for (size_t n : {1022, 1023, 1024, 2046, 2047}) lines += std::string(n, 'a') + "pebblehorn.exe\r\n";
    pbtest::write_file(folder / "uninstall.list", pbtest::read_file(folder / "uninstall.list") + lines);
    uninstall(folder);
    ASSERT_TRUE(fs::exists(folder / "pebblehorn.exe")) << "the player's pebblehorn.exe was removed";
    EXPECT_EQ(pbtest::names_in(folder), std::vector<std::string>{"pebblehorn.exe"});
    EXPECT_FALSE(entry_exists());
}

// A folder holding an "uninstall.list" that is not an installer's record (a
// file of the player's, another program's, a folder) is refused before
// anything is placed there: the file stays as it was.
TEST(Installer, AFolderWithSomeoneElsesUninstallListIsRefused) {
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "Tools";
    const fs::path list = chosen / "uninstall.list";
    const std::string texts[] = {"C:\\Tools\\readme.txt\r\n", "pebblehorn.exe\r\nsettings.ini\r\n"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        pbtest::write_file(list, text);
        auto ran = install(kCurrent, "/S /D=" + arg(chosen));
        EXPECT_EQ(ran.code, setup::kInstallFailed) << ran.err;
        EXPECT_NE(ran.err.find("Pebblehorn setup: " + arg(list) + " is not a record of Pebblehorn's installers"),
                  std::string::npos)
            << ran.err;
        EXPECT_EQ(pbtest::names_in(chosen), std::vector<std::string>{"uninstall.list"});
        EXPECT_EQ(pbtest::read_file(list), text);
        EXPECT_FALSE(entry_exists());
    }
    fs::remove(list);
    fs::create_directories(list);
    auto ran = install(kCurrent, "/S /D=" + arg(chosen));
    EXPECT_EQ(ran.code, setup::kInstallFailed) << ran.err;
    EXPECT_EQ(pbtest::names_in(chosen), std::vector<std::string>{"uninstall.list"});

    // An installer's own record (one stopped half way left it) is no bar.
    fs::remove(list);
    pbtest::write_file(list, "pebblehorn-cmd.exe\r\npebblehorn-cmd.exe.new\r\n");
    auto again = install(kCurrent, "/S /D=" + arg(chosen));
    EXPECT_EQ(again.code, setup::kInstalled) << again.err;
    EXPECT_EQ(pbtest::names_in(chosen), installed_names());
}

// An earlier install whose program is in use when another folder's install
// replaces it: what its uninstaller could not remove stays with that
// uninstaller and its record, which remove it once it is free; the entry and
// the shortcut are the new install's all along.
TEST(Installer, AnEarlierInstallInUseKeepsItsUninstallerForAnotherTry) {
    const fs::path first = known_folder(FOLDERID_LocalAppData) / "Games" / "Pebblehorn";
    const fs::path second = default_folder();
    ASSERT_EQ(install(kCurrent, "/S /D=" + arg(first)).code, setup::kInstalled);
    HANDLE busy = CreateFileW((first / "pebblehorn-cmd.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    auto b = install(kCurrent, "/S /D=" + arg(second));
    CloseHandle(busy);
    ASSERT_EQ(b.code, setup::kInstalled) << b.err;
    EXPECT_NE(b.err.find("Pebblehorn setup: removing the earlier install in " + arg(first) + " failed (4): what is left "
                         "there stays\n"),
              std::string::npos)
        << b.err;
    EXPECT_EQ(pbtest::names_in(first), (std::vector<std::string>{"pebblehorn-cmd.exe", "uninstall.exe", "uninstall.list"}));
    EXPECT_EQ(entry_value(L"InstallLocation"), arg(second));

    uninstall(first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(entry_value(L"InstallLocation"), arg(second));
    EXPECT_EQ(read_shortcut(shortcut()).target, arg(second / kProgram));
    EXPECT_EQ(pbtest::names_in(second), installed_names());
}

// A record an installer stopped while writing it (before its first name, or
// half way through a name) is the installers' own: installs go on into that
// folder, again and again, and the uninstaller removes nothing by the cut
// name. A cut line that starts no name of theirs, or any line that is no
// name, is someone else's file, and the folder is refused as it stands.
TEST(Installer, ARecordCutWhileBeingWrittenIsTheInstallersOwn) {
    const fs::path chosen = known_folder(FOLDERID_LocalAppData) / "Tools";
    const fs::path list = chosen / "uninstall.list";
    const fs::path mine = chosen / "notes.txt";
    struct Case {
        std::string text;
        bool own;
    } cases[] = {
        {"", true},
        {"pebblehorn-cmd.exe\r\npebblehorn-cmd.exe.new\r\npebblehorn.exe.ol", true},
        {"pebblehorn-cmd.exe\r\npebblehorn-cmd.exe.old-812-", true},
        {"pebblehorn-cmd.ex", true},
        {"pebblehorn-cmd.exe\r\nsettings.i", false},
        {"pebblehorn-cmd.exe\r\npebblehorn-cmd.exe.old-81x", false},
        {"pebblehorn.exe\r\nsettings.ini\r\npebblehorn-cmd.ex", false},
        {"my own list of things", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        fs::remove_all(chosen);
        pbtest::write_file(list, c.text);
        pbtest::write_file(mine, "the player's");
        auto ran = install(kCurrent, "/S /D=" + arg(chosen));
        if (!c.own) {
            EXPECT_EQ(ran.code, setup::kInstallFailed) << ran.err;
            EXPECT_NE(ran.err.find("Pebblehorn setup: " + arg(list) + " is not a record of Pebblehorn's installers"),
                      std::string::npos)
                << ran.err;
            EXPECT_EQ(pbtest::names_in(chosen), (std::vector<std::string>{"notes.txt", "uninstall.list"}));
            EXPECT_EQ(pbtest::read_file(list), c.text);
            EXPECT_FALSE(entry_exists());
            continue;
        }
        EXPECT_EQ(ran.code, setup::kInstalled) << ran.err;
        // the next install too (the self-update's among them) takes the record
        auto again = install(kCurrent, "/S /passive /dir \"" + arg(chosen) + "\"");
        EXPECT_EQ(again.code, setup::kInstalled) << again.err;
        auto names = installed_names();
        names.push_back("notes.txt");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(pbtest::names_in(chosen), names);
        uninstall(chosen);
        EXPECT_EQ(pbtest::names_in(chosen), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(pbtest::read_file(mine), "the player's");
        EXPECT_FALSE(entry_exists());
    }
    fs::remove_all(chosen);
}

// The uninstaller removes nothing by a record's last line that has no line
// break, even one that reads as a name of the installers' form.
TEST(Installer, TheUninstallerRemovesNothingByACutLastLine) {
    const fs::path folder = default_folder();
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    pbtest::write_file(folder / "pebblehorn-cmd.exe.old-81", "not the installers'");
    pbtest::write_file(folder / "uninstall.list", pbtest::read_file(folder / "uninstall.list") + "pebblehorn-cmd.exe.old-81");
    uninstall(folder);
    EXPECT_EQ(pbtest::names_in(folder), std::vector<std::string>{"pebblehorn-cmd.exe.old-81"});
    EXPECT_FALSE(entry_exists());
}

// Started from "Apps & features" the uninstaller has no console: what it could
// not remove is told in a message, and its page shows the uninstall as not
// completed, with the exit code and the line on standard error all the same.
TEST(Installer, TheInteractiveUninstallerTellsWhatItCouldNotRemove) {
    ASSERT_EQ(install(kCurrent, "/S").code, setup::kInstalled);
    const fs::path folder = default_folder();
    HANDLE busy = CreateFileW((folder / "pebblehorn-cmd.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    std::vector<std::string> seen;
    auto saw = [&](const std::string& what) {
        if (seen.empty() || seen.back() != what) {
            seen.push_back(what);
            return true;
        }
        return false;
    };
    const std::string said = "pebblehorn-cmd.exe could not be removed from " + arg(folder);
    auto ran = run_line(folder / "uninstall.exe",
                        pb::platform::windows_command_line(arg(folder / "uninstall.exe"), {}) + " _?=" + arg(folder),
                        [&](HANDLE, DWORD pid, const std::string&) {
        for (HWND top : windows_of(pid)) {
            auto texts = texts_in(top);
            auto has = [&](const std::string& t) {
                return std::any_of(texts.begin(), texts.end(), [&](const auto& x) { return x.second.find(t) != std::string::npos; });
            };
            if (has("was not removed completely")) {
                for (const auto& [w, t] : texts)
                    if (t.find("was not removed completely") != std::string::npos && saw(t)) click(top, IDOK);
            } else if (has("Remove Pebblehorn from your computer")) {
                if (saw("confirm")) click(top, IDOK);
            } else if (has("Uninstallation Aborted")) {
                // an aborted page closes by its Cancel button
                saw(has(said) ? "not completed: " + said : "not completed");
                click(top, IDCANCEL);
            } else if (has("Uninstallation Complete")) {
                saw("completed");
                click(top, IDOK);
            }
        }
    });
    CloseHandle(busy);
    EXPECT_EQ(ran.code, 4) << ran.err << testing::PrintToString(seen);
    EXPECT_NE(ran.err.find("Pebblehorn setup: " + said + " (is Pebblehorn still running?)"), std::string::npos) << ran.err;
    const std::vector<std::string> expected = {
        "confirm",
        "Pebblehorn was not removed completely: " + said +
            ".\r\n\r\nClose Pebblehorn, then run the uninstaller again to finish removing it.",
        "not completed: " + said};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(entry_exists());
    uninstall(folder);
    EXPECT_FALSE(fs::exists(folder));
}
