#pragma once
// Loopback fakes of the services an install talks to, on one HttpsServer:
// Mojang's version manifest, tiny version descriptions with their client jar,
// libraries, natives and assets, the Java runtime list (its bin/java runs the
// machine's Java; on Windows its java.exe is the fake Java program), the
// Fabric and Quilt meta services, and the Forge and NeoForge maven
// repositories with installer jars built here (a small Java program that
// writes what a real installer writes, no loader code involved).
//
//   pbtest::HttpsServer server;
//   pbtest::FakeGameServices game(server);
//   game.add_version({.id = "1.21.1"});
//   game.add_runtime("java-runtime-delta");
//   game.add_fabric_loaders("1.21.1", {"0.16.9"});
//   game.add_forge_installer("forge", "1.21.1", "1.21.1-52.0.1");
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/https_server.hpp"
#include "support/testing.hpp"

namespace pbtest {

// The fake installers are Java programs: the Windows tests have no Java to run
// them (their java.exe is the fake game program), so the tests that run an
// installer skip there.
#ifdef _WIN32
inline constexpr bool kInstallerJava = false;
#else
inline constexpr bool kInstallerJava = true;
#endif
#define PBTEST_NEEDS_INSTALLER_JAVA() \
    if (!pbtest::kInstallerJava) GTEST_SKIP() << "no Java runs the fake Forge installer under Wine"

struct FakeVersionSpec {
    std::string id;
    bool legacy = false;                        // minecraftArguments, natives archive, "legacy" virtual assets
    std::string java_component;                 // default "java-runtime-delta" (legacy "jre-legacy")
    std::optional<std::string> client_jar;      // default: a small zip naming the version
    bool listed = true;                         // appears in the version manifest
    // For benchmarks and long class paths: this many more asset objects
    // (mostly 1-8 KiB, 1 in 20 names sharing another's object) and libraries
    // (4-256 KiB, or extra_library_bytes each) of random bytes.
    size_t extra_assets = 0;
    size_t extra_libraries = 0;
    size_t extra_library_bytes = 0;
};

// A file the fake serves, as the version description declares it.
struct FakeFile {
    std::string url_path; // path on the server
    std::string url;      // full address
    std::string data;
};

// What one fake installer does when run with --installClient META.
struct FakeInstallerSpec {
    std::string version_id;         // the id in version.json and the description it writes
    bool write_description = true;  // writes versions/{id}/{id}.json
    int exit_code = 0;
    int output_lines = 3;           // "installer line N" on standard output
    std::string stderr_text;        // printed on standard error when not empty
    int sleep_ms = 0;               // pause before exiting
    // Jar entries in place of version.json (install_profile.json tests).
    std::optional<std::string> version_json;         // default {"id": version_id}
    std::optional<std::string> install_profile_json; // added when set
    bool with_version_json = true;
};

class FakeGameServices {
public:
    explicit FakeGameServices(HttpsServer& server);

    // The description, its client jar, two libraries (one for another OS that
    // is never fetched), an asset index with two objects, and a manifest row.
    pb::Json add_version(const FakeVersionSpec& spec);
    // The description as served for id (after add_version).
    const pb::Json& version(const std::string& id) const { return versions_.at(id); }
    // The libraries every fake version lists, by their path under libraries/.
    const std::map<std::string, std::string>& library_files() const { return libraries_; }
    std::string client_jar(const std::string& id) const { return client_jars_.at(id); }

    // A Java runtime component for this system: on Linux its bin/java starts
    // the machine's Java; on Windows ("windows-x64") its bin/java.exe and
    // bin/javaw.exe are the fake Java program, beside a release file.
    void add_runtime(const std::string& component);
    // The component for 64-bit Windows ("windows-x64"): bin/java.exe and
    // bin/javaw.exe hold `java_exe` (the fake Java program), beside a release
    // file that names Java 8 for "jre-legacy" and Java 17 for the others.
    // Also served by the Linux build, for a Windows runner under Wine.
    void add_windows_runtime(const std::string& component, const std::string& java_exe);

    // Fabric (v2) and Quilt (v3) meta: the loader list of a game version and a
    // profile per loader version (inheritsFrom the game, one library on the
    // loader's maven, a served `id` that is not ours).
    void add_fabric_loaders(const std::string& game, const std::vector<std::string>& loaders);
    void add_quilt_loaders(const std::string& game, const std::vector<std::string>& loaders);
    // The library a Fabric/Quilt profile lists: its path under libraries/.
    static std::string loader_library_path(const std::string& loader, const std::string& loader_version);

    // Forge / NeoForge maven metadata listing versions.
    void set_maven_versions(const std::string& loader, const std::vector<std::string>& versions);
    // An installer jar and its ".sha1" on the loader's maven. Returns the jar bytes.
    std::string add_installer(const std::string& loader, const std::string& loader_version,
                              const std::string& game, const FakeInstallerSpec& spec);
    std::string installer_url_path(const std::string& loader, const std::string& loader_version) const;
    // The library the fake installer writes: its path under libraries/.
    static std::string installer_library_path(const std::string& version_id);
    // An installer jar built from its description (also for tests serving it themselves).
    static std::string installer_jar(const std::string& game, const FakeInstallerSpec& spec);

    static constexpr const char* MANIFEST_PATH = "/mc/game/version_manifest_v2.json";

private:
    void serve_manifest();
    void serve_meta_list(const std::string& base, const std::string& game, const std::vector<std::string>& loaders,
                         bool fabric);
    FakeFile serve_file(const std::string& host, const std::string& path, std::string data);
    struct RuntimeFile {
        std::string path, data;
        bool executable;
    };
    void add_platform_runtime(const std::string& platform, const std::string& component,
                              const std::vector<RuntimeFile>& files);

    HttpsServer& server_;
    std::mutex m_;
    std::vector<pb::Json> manifest_rows_;
    std::map<std::string, pb::Json> versions_;
    std::map<std::string, std::string> client_jars_;
    std::map<std::string, std::string> libraries_;
    pb::Json runtimes_ = pb::Json::object();
};

} // namespace pbtest
