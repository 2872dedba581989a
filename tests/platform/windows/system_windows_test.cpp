// The Windows system services behind the platform layer, through Wine's
// implementations: the credential store, the registry graphics preference,
// known folders, the environment, machine and process figures, the program's
// own path and the folder watcher.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "platform/code_page.hpp"
#include "platform/credentials.hpp"
#include "platform/gpu.hpp"
#include "platform/os_constants.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"
#include "platform/sysinfo.hpp"
#include "platform/tree_watch.hpp"
#include "platform/user_dirs.hpp"
#include "platform/windows_rules.hpp"
#include "test_support.hpp"

using namespace pb::platform;
using namespace std::chrono_literals;

namespace {
// A service name of this run's own, so runs never see each other's entries.
std::string test_service() { return "PebblehornTest" + std::to_string(GetCurrentProcessId()); }
} // namespace

TEST(WindowsCredentials, GenericCredentialsRoundTripPerServiceAndUser) {
    auto store = make_system_credential_store();
    auto service = test_service();
    std::string secret = "token|with \xc3\xa9 and \"quotes\"";
    ASSERT_TRUE(store->open(service, "msa:1234"));
    ASSERT_TRUE(store->write(service, "msa:1234", secret));
    ASSERT_TRUE(store->write(service, "mc:1234", "other"));
    auto back = store->read(service, "msa:1234");
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, secret);
    EXPECT_EQ(*store->read(service, "mc:1234"), "other");

    // A generic credential of the Credential Manager, under "<service>/<user>".
    PCREDENTIALW c = nullptr;
    auto target = std::wstring(service.begin(), service.end()) + L"/msa:1234";
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &c));
    EXPECT_EQ(std::wstring(c->UserName), L"msa:1234");
    CredFree(c);

    ASSERT_TRUE(store->write(service, "msa:1234", "replaced"));
    EXPECT_EQ(*store->read(service, "msa:1234"), "replaced");
    ASSERT_TRUE(store->remove(service, "msa:1234"));
    ASSERT_TRUE(store->remove(service, "mc:1234"));
    auto gone = store->read(service, "msa:1234");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "No matching entry found in secure storage");
    auto twice = store->remove(service, "msa:1234");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().to_string(), "No matching entry found in secure storage");
}

TEST(WindowsCredentials, BadNamesAndOversizedSecretsAreRefused) {
    auto store = make_system_credential_store();
    EXPECT_FALSE(store->open("", "msa:1"));
    EXPECT_FALSE(store->open(test_service(), ""));
    auto big = store->write(test_service(), "msa:big", std::string(10000, 't'));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().to_string().find("longer than the credential store allows"), std::string::npos);
    EXPECT_FALSE(store->read(test_service(), "msa:big"));
}

namespace {

const wchar_t* const kGpuPreferencesKey = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

// The preference stored for `exe` ("" for none), which is then removed.
std::wstring take_gpu_preference(const std::filesystem::path& exe) {
    wchar_t value[256];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kGpuPreferencesKey, exe.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return L"";
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kGpuPreferencesKey, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
        RegDeleteValueW(k, exe.c_str());
        RegCloseKey(k);
    }
    return value;
}

} // namespace

// A runtime's javaw.exe beside the Java executable gets the same preference.
TEST(WindowsGpu, TheWindowlessJavaBesideItGetsTheSamePreference) {
    pb::test_win::TempDir runtime(L"gpu-runtime");
    const auto bin = runtime.path() / L"J\u00fcrgen" / L"bin";
    std::filesystem::create_directories(bin);
    for (const wchar_t* name : {L"java.exe", L"javaw.exe"}) std::ofstream(bin / name) << "MZ";
    ASSERT_TRUE(prefer_dedicated_gpu(bin / L"java.exe"));
    EXPECT_EQ(take_gpu_preference(bin / L"java.exe"), L"GpuPreference=2;");
    EXPECT_EQ(take_gpu_preference(bin / L"javaw.exe"), L"GpuPreference=2;");

    // No javaw.exe there (a folder of that name is none): only the executable.
    std::filesystem::remove(bin / L"javaw.exe");
    std::filesystem::create_directory(bin / L"javaw.exe");
    ASSERT_TRUE(prefer_dedicated_gpu(bin / L"java.exe"));
    EXPECT_EQ(take_gpu_preference(bin / L"java.exe"), L"GpuPreference=2;");
    EXPECT_EQ(take_gpu_preference(bin / L"javaw.exe"), L"");
}

TEST(WindowsGpu, ThePreferenceIsAValueNamedAfterTheJavaExecutable) {
    std::filesystem::path java = L"C:\\Users\\J\u00fcrgen\\Pebblehorn runtimes\\java-runtime-delta\\bin\\javaw.exe";
    auto env = prefer_dedicated_gpu(java);
    ASSERT_TRUE(env) << env.error().to_string();
    EXPECT_TRUE(env->empty()); // no DRI_PRIME stand-in on Windows
    wchar_t value[256];
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", java.c_str(),
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), L"GpuPreference=2;");
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", 0, KEY_SET_VALUE,
                            &k),
              ERROR_SUCCESS);
    RegDeleteValueW(k, java.c_str());
    RegCloseKey(k);
}

TEST(WindowsFolders, KnownFoldersAndEnvironment) {
    auto roaming = known_folder(KnownFolder::RoamingAppData);
    auto local = known_folder(KnownFolder::LocalAppData);
    auto profile = known_folder(KnownFolder::Profile);
    ASSERT_TRUE(roaming && local && profile);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(local->filename(), "Local");
    EXPECT_EQ(roaming->parent_path().parent_path(), *profile);
    EXPECT_EQ(data_home(), roaming);
    EXPECT_EQ(home_dir(), profile);

    SetEnvironmentVariableW(L"PB_TEST_HOME", L"D:\\Spiele\\caf\u00e9");
    EXPECT_EQ(env_var("PB_TEST_HOME"), "D:\\Spiele\\caf\xc3\xa9");
    SetEnvironmentVariableW(L"PB_TEST_HOME", L"");
    EXPECT_EQ(env_var("PB_TEST_HOME"), "");
    SetEnvironmentVariableW(L"PB_TEST_HOME", nullptr);
    EXPECT_EQ(env_var("PB_TEST_HOME"), std::nullopt);
}

TEST(WindowsSystem, MachineAndProcessFigures) {
    EXPECT_EQ(os_name(), "windows");
    EXPECT_EQ(host_os().runtime_platform, "windows-x64");
    EXPECT_EQ(host_os().java_exe, "bin/java.exe");
    EXPECT_GT(total_memory_bytes(), 64u << 20);
    EXPECT_GE(available_cpus(), 1u);
    auto own = process_usage(static_cast<int>(GetCurrentProcessId()));
    ASSERT_TRUE(own);
    EXPECT_GT(own->resident_bytes, 0u);

    SpawnOptions o;
    o.args = {"exit", "0"};
    auto child = spawn(pb::test_win::child_program(), o);
    ASSERT_TRUE(child);
    int pid = child->pid();
    ASSERT_TRUE(child->wait_exit());
    EXPECT_FALSE(process_usage(pid)); // ended
}

TEST(WindowsSystem, TheProgramFindsItsOwnExecutable) {
    auto exe = self_exe();
    ASSERT_TRUE(exe) << exe.error().to_string();
    EXPECT_EQ(exe->filename(), "pb_test_platform_windows.exe");
    EXPECT_TRUE(std::filesystem::exists(*exe));
}

TEST(WindowsWatch, ChangesAnywhereUnderTheFolderAreReported) {
    pb::test_win::TempDir dir(L"watch");
    auto watch = TreeWatch::open(dir.path());
    ASSERT_TRUE(watch) << watch.error().to_string();
    EXPECT_EQ((*watch)->wait(std::chrono::milliseconds(50)), std::vector<std::filesystem::path>{}); // quiet
    // Made after the watch started: Wine 8 watches only the folders made since
    // (Windows watches the whole tree either way).
    std::filesystem::create_directories(dir.path() / L"inst\u00e9" / ".minecraft" / "mods");
    std::ofstream(dir.path() / L"inst\u00e9" / ".minecraft" / "mods" / "a.jar") << "jar";
    std::filesystem::create_directories(dir.path() / "second");
    std::set<std::wstring> seen;
    EXPECT_TRUE(pb::test_win::eventually([&] {
        auto changes = (*watch)->wait(std::chrono::milliseconds(100));
        if (changes)
            for (const auto& p : *changes) seen.insert(p.native());
        return seen.count(L"inst\u00e9\\.minecraft\\mods\\a.jar") && seen.count(L"second");
    }));
    (*watch)->stop();
    EXPECT_FALSE((*watch)->wait(std::nullopt)); // stopped: no wait blocks any more
    EXPECT_FALSE(TreeWatch::open(dir.path() / "missing"));
}

// Java reads an argument file in the ANSI code page (a Western one here): a
// path in an option that it cannot write (Japanese letters, an emoji) goes
// there by its short names, which name the same file. What the code page can
// write, text that is no path and a path that does not exist stay as they are.
TEST(WindowsCodePage, PathsTheCodePageCannotWriteGoByTheirShortNames) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this test needs a code page without Japanese letters";
    auto text = [](const std::filesystem::path& p) { return pb::fs::path_to_utf8(p); };
    TempDir dir(L"code-page");
    const auto odd = dir.path() / L"\u65e5\u672c \U0001F642" / L"libs \u65e5";
    std::filesystem::create_directories(odd);
    const auto jar = odd / L"a.jar";
    std::ofstream(jar) << "jar";
    const auto plain = dir.path() / L"plain.jar";
    std::ofstream(plain) << "jar";
    const auto missing = dir.path() / L"\u65e5\u672c gone.jar";

    auto written = [](const std::string& arg) { return static_cast<bool>(to_system_code_page(arg, "the option")); };
    const std::string cp = with_short_paths(text(jar) + ";" + text(plain) + ";" + text(odd));
    const auto parts = split_search_path(cp);
    ASSERT_EQ(parts.size(), 3u) << cp;
    EXPECT_TRUE(written(cp)) << cp;
    EXPECT_TRUE(std::filesystem::equivalent(pb::fs::path_from_utf8(parts[0]), jar));
    EXPECT_EQ(parts[1], text(plain));
    EXPECT_TRUE(std::filesystem::equivalent(pb::fs::path_from_utf8(parts[2]), odd));

    const std::string property = with_short_paths("-Djava.library.path=" + text(odd));
    EXPECT_EQ(property.rfind("-Djava.library.path=", 0), 0u) << property;
    EXPECT_TRUE(written(property)) << property;
    EXPECT_TRUE(std::filesystem::equivalent(pb::fs::path_from_utf8(property.substr(20)), odd));

    // The same paths written with "/", as a player may type an option.
    auto slashed = [&](const std::filesystem::path& p) {
        std::string t = text(p);
        std::replace(t.begin(), t.end(), '\\', '/');
        return t;
    };
    const std::string agent = with_short_paths("-javaagent:" + slashed(jar));
    EXPECT_EQ(agent.rfind("-javaagent:", 0), 0u) << agent;
    EXPECT_TRUE(written(agent)) << agent;
    EXPECT_TRUE(std::filesystem::equivalent(pb::fs::path_from_utf8(agent.substr(11)), jar));
    const auto slashed_parts = split_search_path(with_short_paths(slashed(odd) + ";" + slashed(plain)));
    ASSERT_EQ(slashed_parts.size(), 2u);
    EXPECT_TRUE(written(slashed_parts[0])) << slashed_parts[0];
    EXPECT_TRUE(std::filesystem::equivalent(pb::fs::path_from_utf8(slashed_parts[0]), odd));
    EXPECT_EQ(slashed_parts[1], slashed(plain));

    for (const std::string& same : std::vector<std::string>{text(missing), "-Dname=\xe6\x97\xa5\xe6\x9c\xac", text(plain),
                                                            "-Dplain=caf\xc3\xa9"})
        EXPECT_EQ(with_short_paths(same), same);
    EXPECT_TRUE(code_page_names(odd));
    EXPECT_TRUE(code_page_names(plain));
    EXPECT_FALSE(code_page_names(missing));
    // What is left unwritable is the path, found in either spelling.
    for (const std::string& path : {text(missing), slashed(missing)}) {
        const auto part = unwritable_part("-javaagent:" + path);
        ASSERT_TRUE(part) << path;
        EXPECT_TRUE(part->path);
        EXPECT_EQ(part->text, path);
    }
}

namespace {
// A volume whose every name is its own short name.
std::optional<std::string> names_are_short(const std::filesystem::path& p) { return pb::fs::path_to_utf8(p); }
} // namespace

// A volume keeps short names in the OEM code page, where a name such as "\u0393"
// (Greek capital gamma) is a whole 8.3 name and so its own short name, while
// the Western ANSI code page that Java reads lacks it. That short name is no
// way to name the path: the path is left as it is, counts as one the code
// page cannot name, and is the part named as unwritable. (Wine makes every
// short name of ASCII letters and sets none: the system's answer is stood in
// for.)
TEST(WindowsCodePage, AShortNameTheCodePageCannotWriteDoesNotNameThePath) {
    ASSERT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "this test needs a Western code page";
    pb::test_win::TempDir dir(L"code-page-oem");
    const auto greek = dir.path() / L"\u0393";
    std::filesystem::create_directories(greek);
    const auto jar = greek / L"a.jar";
    std::ofstream(jar) << "jar";
    const std::string text = pb::fs::path_to_utf8(jar);
    EXPECT_TRUE(code_page_names(greek)); // Wine's own short name: ASCII
    set_short_names_seam(names_are_short);
    EXPECT_FALSE(code_page_names(greek));
    EXPECT_FALSE(code_page_names(jar));
    EXPECT_TRUE(code_page_names(dir.path()));
    EXPECT_EQ(with_short_paths("-javaagent:" + text), "-javaagent:" + text);
    const auto part = unwritable_part("-javaagent:" + text);
    set_short_names_seam(nullptr);
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->path);
    EXPECT_EQ(part->text, text);
}
