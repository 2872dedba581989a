/*
 * Publishes a fake set of game download services on an HttpsServer: a version manifest, version
 * descriptions, client jars, libraries, asset indexes and objects, Java runtime lists and
 * manifests, loader metadata and installer jars. Each add_* call builds the JSON, serves every
 * file it references under that file's path, and republishes any list that names it. Hashes and
 * sizes in the JSON are computed from the served bytes. libraries_ records library bytes by
 * relative path and, like the version, jar, manifest-row and runtime maps, is shared across calls
 * under m_.
 */
#include "support/fake_game_services.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <random>
#include <stdexcept>

#include "support/fake_game.hpp"
#include "support/jar_builder.hpp"

namespace pbtest {

using pb::Json;

namespace {

// The fixed address of the Java runtime list, republished at this same path whenever a runtime is
// added.
constexpr const char* kRuntimeListPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
// The platform whose runtimes the list offers before any is added: the one
// the launcher runs on.
#ifdef _WIN32
constexpr const char* kRuntimePlatform = "windows-x64";
#else
constexpr const char* kRuntimePlatform = "linux";
#endif

// The sha1, size and url triple used for every downloadable entry, taken from the served bytes.
Json download(const FakeFile& f) {
    return Json{{"sha1", sha1_of(f.data)}, {"size", f.data.size()}, {"url", f.url}};
}

// A download entry plus its relative path, the form library artifacts take.
Json artifact(const std::string& path, const FakeFile& f) {
    Json a = download(f);
    a["path"] = path;
    return a;
}

// The installer program: prints its lines, checks what a real installer
// needs (its arguments, launcher_profiles.json), then copies every jar entry
// under "payload/" into the meta folder and exits with the chosen code.
const char* kInstallerSource = R"JAVA(
import java.io.*;
import java.nio.file.*;
import java.util.*;
import java.util.jar.*;

public class FakeInstaller {
    public static void main(String[] args) throws Exception {
        Properties p = new Properties();
        try (InputStream in = FakeInstaller.class.getResourceAsStream("/fake-installer.properties")) {
            p.load(in);
        }
        if (args.length != 2 || !args[0].equals("--installClient")) {
            System.err.println("usage: --installClient DIR, got " + String.join(" ", args));
            System.exit(2);
        }
        Path meta = Paths.get(args[1]);
        Files.write(Paths.get("fake-installer-ran.txt"), String.join("\n", args).getBytes("UTF-8"));
        int lines = Integer.parseInt(p.getProperty("lines"));
        for (int i = 1; i <= lines; i++) System.out.println("installer line " + i);
        String err = p.getProperty("stderr", "");
        if (!err.isEmpty()) System.err.println(err);
        System.out.flush();
        long sleep = Long.parseLong(p.getProperty("sleepMs"));
        if (sleep > 0) Thread.sleep(sleep);
        if (!Files.isRegularFile(meta.resolve("launcher_profiles.json"))) {
            System.err.println("There is no minecraft launcher profile in " + meta);
            System.exit(3);
        }
        String self = FakeInstaller.class.getProtectionDomain().getCodeSource().getLocation().getPath();
        try (JarFile jar = new JarFile(self)) {
            for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                JarEntry entry = e.nextElement();
                if (!entry.getName().startsWith("payload/") || entry.isDirectory()) continue;
                Path dest = meta.resolve(entry.getName().substring("payload/".length()));
                Files.createDirectories(dest.getParent());
                try (InputStream in = jar.getInputStream(entry)) {
                    Files.copy(in, dest, StandardCopyOption.REPLACE_EXISTING);
                }
            }
        }
        System.exit(Integer.parseInt(p.getProperty("exit")));
    }
}
)JAVA";

// Compiled on first use and shared by every installer jar; a function-local static is initialised
// only once, even with concurrent callers.
const std::string& installer_class() {
    static const std::string cls = compile_java_class("FakeInstaller", kInstallerSource);
    return cls;
}

} // namespace

// Starts with a manifest of no rows and a runtime list holding empty gamecore and this-platform
// entries, so both addresses answer before anything is added.
FakeGameServices::FakeGameServices(HttpsServer& server) : server_(server) {
    serve_manifest();
    server_.serve(kRuntimeListPath, Json{{"gamecore", Json::object()}, {kRuntimePlatform, Json::object()}}.dump(),
                  "application/json");
}

// The server is given the path alone; host only shapes the returned URL.
FakeFile FakeGameServices::serve_file(const std::string& host, const std::string& path, std::string data) {
    server_.serve(path, data);
    return {path, "https://" + host + path, std::move(data)};
}

// Rows are kept newest first, so the first row's id becomes both latest release and latest
// snapshot. add_version calls this with m_ held.
void FakeGameServices::serve_manifest() {
    Json rows = Json::array();
    std::string latest;
    for (const auto& r : manifest_rows_) {
        rows.push_back(r);
        if (latest.empty()) latest = r["id"];
    }
    Json m = {{"latest", {{"release", latest}, {"snapshot", latest}}}, {"versions", rows}};
    server_.serve(MANIFEST_PATH, m.dump(), "application/json");
}

Json FakeGameServices::add_version(const FakeVersionSpec& spec) {
    const std::string& id = spec.id;
    // The runtime component is the spec's own, else jre-legacy for legacy versions, else
    // java-runtime-delta.
    std::string component = !spec.java_component.empty() ? spec.java_component
                            : spec.legacy                 ? "jre-legacy"
                                                          : "java-runtime-delta";
    // The client jar's address contains its sha1, so versions with identical jar bytes share one
    // address.
    std::string jar = spec.client_jar ? *spec.client_jar
                                      : zip_bytes({{"net/minecraft/client/main/Main.class", "fake client " + id}});
    auto client = serve_file("piston-data.mojang.com", "/v1/objects/" + sha1_of(jar) + "/client.jar", jar);

    // Two libraries for every platform, one for macOS only (never fetched here).
    Json libraries = Json::array();
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"com.example:alpha:1.0", "com/example/alpha/1.0/alpha-1.0.jar"},
             {"com.example:beta:2.0", "com/example/beta/2.0/beta-2.0.jar"}}) {
        // Every version lists the same library: one file for all of them
        // (a zip made again can differ in its timestamps).
        std::string data;
        {
            // Reuses bytes already recorded for this file so every version's description carries
            // the same sha1. A new jar's entry name takes four letters of the coordinate from
            // index 12: 'alph' for alpha and 'beta' for beta.
            std::lock_guard g(m_);
            auto known = libraries_.find(file);
            data = known != libraries_.end() ? known->second
                                             : zip_bytes({{"com/example/" + name.substr(12, 4) + ".txt", name}});
            libraries_[file] = data;
        }
        auto f = serve_file("libraries.minecraft.net", "/" + file, data);
        libraries.push_back({{"downloads", {{"artifact", artifact(file, f)}}}, {"name", name}});
    }
    // Listed with a zero sha1 and allowed only on osx; it is never served.
    libraries.push_back({{"downloads", {{"artifact", {{"path", "com/example/mac-only/1.0/mac-only-1.0.jar"},
                                                      {"sha1", std::string(40, '0')}, {"size", 1},
                                                      {"url", "https://libraries.minecraft.net/com/example/mac-only/1.0/mac-only-1.0.jar"}}}}},
                         {"name", "com.example:mac-only:1.0"},
                         {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}});
    // Seeded from the id's hash, so the same id gives the same random sizes and bytes within one
    // build.
    std::mt19937_64 rng(std::hash<std::string>{}(id));
    auto random_data = [&rng](size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    for (size_t i = 0; i < spec.extra_libraries; ++i) {
        std::string rel = fmt::format("com/example/extra{0}/1.0/extra{0}-1.0.jar", i);
        // extra_library_bytes fixes the size when non-zero; otherwise the size is 4096 plus a
        // remainder below 252 * 1024, between 4096 and 262143 bytes.
        const size_t bytes = spec.extra_library_bytes ? spec.extra_library_bytes : 4096 + rng() % (252 * 1024);
        auto f = serve_file("libraries.minecraft.net", "/" + rel, random_data(bytes));
        libraries_[rel] = f.data;
        libraries.push_back({{"downloads", {{"artifact", artifact(rel, f)}}}, {"name", fmt::format("com.example:extra{}:1.0", i)}});
    }
    if (spec.legacy) {
        // This system's natives are served; the other system's are not there.
#ifdef _WIN32
        const std::string os = "windows", other = "linux", lib_file = "fake64.dll";
#else
        const std::string os = "linux", other = "windows", lib_file = "libfake64.so";
#endif
        std::string natives = zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                         {lib_file, "native code of " + id}});
        // Only this system's classifier is served. The other system's entry points at an address
        // that is never served and carries a zero sha1.
        std::string rel = "com/example/natives/1.0/natives-1.0-natives-" + os + ".jar";
        auto f = serve_file("libraries.minecraft.net", "/" + rel, natives);
        libraries_[rel] = natives;
        libraries.push_back(
            {{"downloads", {{"classifiers", {{"natives-" + os, artifact(rel, f)},
                                             {"natives-" + other, {{"path", "com/example/natives/1.0/natives-1.0-natives-" + other + ".jar"},
                                                                  {"sha1", std::string(40, '0')}, {"size", 1},
                                                                  {"url", "https://libraries.minecraft.net/none.jar"}}}}}}},
             {"extract", {{"exclude", {"META-INF/"}}}},
             {"name", "com.example:natives:1.0"},
             {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}}});
    }

    // Assets: two objects; the legacy index is virtual.
    std::string index_id = spec.legacy ? "legacy" : "fake-" + id;
    // A legacy version uses the shared index named legacy, other versions one named fake-<id>.
    // Each object is served under the first two hex digits of its sha1, then the full sha1.
    Json objects = Json::object();
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"icons/icon_16x16.png", "icon of " + index_id}, {"minecraft/sounds.json", "{\"sounds\":\"" + index_id + "\"}"}}) {
        std::string h = sha1_of(data);
        serve_file("resources.download.minecraft.net", "/" + h.substr(0, 2) + "/" + h, data);
        objects[name] = {{"hash", h}, {"size", data.size()}};
    }
    std::vector<Json> extra;
    for (size_t i = 0; i < spec.extra_assets; ++i) {
        std::string name = fmt::format("minecraft/sounds/extra/{}.ogg", i);
        // Every twentieth extra asset (i = 19, 39, ...) reuses an earlier entry's hash and size
        // under a new name, so the index contains duplicate objects. Nineteen entries exist by i =
        // 19, so extra is never empty here.
        if (i % 20 == 19) {
            objects[name] = extra[rng() % extra.size()];
            continue;
        }
        // Object sizes lie between 1024 and 8191 bytes.
        std::string data = random_data(1024 + rng() % (7 * 1024));
        std::string h = sha1_of(data);
        serve_file("resources.download.minecraft.net", "/" + h.substr(0, 2) + "/" + h, data);
        extra.push_back({{"hash", h}, {"size", data.size()}});
        objects[name] = extra.back();
    }
    Json index = {{"objects", objects}};
    // virtual is set only on the legacy index.
    if (spec.legacy) index["virtual"] = true;
    std::string index_text = index.dump();
    auto index_file =
        serve_file("piston-meta.mojang.com", "/v1/packages/" + sha1_of(index_text) + "/" + index_id + ".json", index_text);

    Json v = Json::object();
    v["id"] = id;
    // Legacy versions get a single minecraftArguments string. Others get an arguments object with
    // rules for the demo flag, a custom resolution and an osx-only JVM flag.
    if (spec.legacy) {
        v["minecraftArguments"] =
            "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir "
            "${game_assets} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken ${auth_access_token} "
            "--userProperties ${user_properties} --userType ${user_type}";
    } else {
        v["arguments"] = {
            {"game", {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                      "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}",
                      "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}", "--userType", "${user_type}",
                      "--versionType", "${version_type}",
                      {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}}, {"value", "--demo"}},
                      {{"rules", {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}}},
                       {"value", {"--width", "${resolution_width}", "--height", "${resolution_height}"}}}}},
            {"jvm", {{{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}, {"value", {"-XstartOnFirstThread"}}},
                     "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                     "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}}};
    }
    v["assetIndex"] = {{"id", index_id}, {"sha1", sha1_of(index_text)}, {"size", index_text.size()},
                       {"totalSize", 0}, {"url", index_file.url}};
    v["assets"] = index_id;
    v["downloads"] = {{"client", download(client)}};
    v["javaVersion"] = {{"component", component}, {"majorVersion", spec.legacy ? 8 : 17}};
    v["libraries"] = libraries;
    v["mainClass"] = "net.minecraft.client.main.Main";
    v["releaseTime"] = "2024-08-08T12:24:45+00:00";
    v["time"] = "2024-08-08T12:24:45+00:00";
    v["type"] = "release";
    // The description is served under the sha1 of this exact two-space text, and the same sha1
    // goes into its manifest row.
    std::string text = v.dump(2);
    std::string sha = sha1_of(text);
    auto desc = serve_file("piston-meta.mojang.com", "/v1/packages/" + sha + "/" + id + ".json", text);

    // The lock covers the shared maps and the manifest rebuild that follows.
    std::lock_guard g(m_);
    versions_[id] = v;
    client_jars_[id] = jar;
    // An unlisted version is still served and recorded but never appears in the manifest. Each
    // listed addition goes first, so the most recently listed version is the latest.
    if (spec.listed) {
        manifest_rows_.insert(manifest_rows_.begin(),
                              Json{{"id", id}, {"type", "release"}, {"url", desc.url}, {"time", v["time"]},
                                   {"releaseTime", v["releaseTime"]}, {"sha1", sha}, {"complianceLevel", 1}});
        serve_manifest();
    }
    return v;
}

void FakeGameServices::add_runtime(const std::string& component) {
#ifdef _WIN32
    // The fake Java program plays the game itself.
    add_windows_runtime(component, read_file(fake_java_exe()));
#else
    // The runtime is a shell script that execs the machine's own java with all its arguments,
    // marked executable.
    add_platform_runtime(
        "linux", component,
        {{"bin/java", "#!/bin/sh\nexec '" + (machine_java_home() / "bin/java").string() + "' \"$@\"\n", true}});
#endif
}

void FakeGameServices::add_windows_runtime(const std::string& component, const std::string& java_exe) {
    // The release file reports 1.8.0_432 for jre-legacy and 17.0.21 for any other component.
    const std::string version = component == "jre-legacy" ? "1.8.0_432" : "17.0.21";
    add_platform_runtime("windows-x64", component,
                         {{"bin/java.exe", java_exe, true},
                          {"bin/javaw.exe", java_exe, true},
                          {"release", "JAVA_VERSION=\"" + version + "\"\n", false}});
}

void FakeGameServices::add_platform_runtime(const std::string& platform, const std::string& component,
                                            const std::vector<RuntimeFile>& content) {
    // Every manifest has a bin directory entry besides its files. Files go under /rt/<component>/
    // for linux and, for example, under /rt/windows-x64/jre-legacy/ for jre-legacy on windows-x64.
    Json files = {{"bin", {{"type", "directory"}}}};
    // Linux keeps the addresses the tests name ("/rt/<component>/...").
    const std::string base = platform == "linux" ? "/rt/" + component : "/rt/" + platform + "/" + component;
    for (const auto& r : content) {
        auto f = serve_file("piston-data.mojang.com", base + "/" + r.path, r.data);
        files[r.path] = {{"type", "file"}, {"executable", r.executable}, {"downloads", {{"raw", download(f)}}}};
    }
    std::string manifest = Json{{"files", files}}.dump();
    auto m = serve_file("piston-meta.mojang.com", "/v1/packages/" + sha1_of(manifest) + "/manifest-" + component + ".json",
                        manifest);
    std::lock_guard g(m_);
    // Each component holds a single runtime entry, so a later add for the same platform and
    // component replaces it.
    runtimes_[platform][component] =
        Json::array({{{"availability", {{"group", 1}, {"progress", 100}}},
                      {"manifest", {{"sha1", sha1_of(manifest)}, {"size", manifest.size()}, {"url", m.url}}},
                      {"version", {{"name", "17.0.21"}, {"released", "2025-01-01T00:00:00+00:00"}}}}});
    // The list is rebuilt from runtimes_ plus an empty gamecore. After the first add, this
    // platform keeps an entry only if a runtime was added for it.
    Json list = {{"gamecore", Json::object()}};
    for (const auto& [name, components] : runtimes_.items()) list[name] = components;
    server_.serve(kRuntimeListPath, list.dump(), "application/json");
}

// Any loader other than fabric gets the quilt layout.
std::string FakeGameServices::loader_library_path(const std::string& loader, const std::string& v) {
    if (loader == "fabric") return "net/fabricmc/fabric-loader/" + v + "/fabric-loader-" + v + ".jar";
    return "org/quiltmc/quilt-loader/" + v + "/quilt-loader-" + v + ".jar";
}

void FakeGameServices::serve_meta_list(const std::string& base, const std::string& game,
                                       const std::vector<std::string>& loaders, bool fabric) {
    Json list = Json::array();
    for (const auto& v : loaders) {
        Json row = {{"loader", {{"separator", "."}, {"build", 1}, {"maven", "x:y:" + v}, {"version", v}}}};
        // Only fabric rows carry stable, and only fabric libraries carry sha1 and size.
        if (fabric) row["loader"]["stable"] = true;
        list.push_back(row);
        std::string loader = fabric ? "fabric" : "quilt";
        std::string rel = loader_library_path(loader, v);
        std::string maven_host = fabric ? "maven.fabricmc.net" : "maven.quiltmc.org";
        // Quilt jars live under /repository/release, fabric jars at the host root.
        std::string maven_base = fabric ? "" : "/repository/release";
        std::string data = zip_bytes({{"loader.txt", loader + " " + v}});
        serve_file(maven_host, maven_base + "/" + rel, data);
        {
            std::lock_guard g(m_);
            libraries_[rel] = data;
        }
        Json lib = {{"name", (fabric ? "net.fabricmc:fabric-loader:" : "org.quiltmc:quilt-loader:") + v},
                    {"url", "https://" + maven_host + maven_base + "/"}};
        if (fabric) {
            lib["sha1"] = sha1_of(data);
            lib["size"] = data.size();
        }
        Json profile = {{"id", loader + "-served-" + v}, {"inheritsFrom", game},
                        {"releaseTime", "2024-08-08T12:24:45+0000"}, {"time", "2024-08-08T12:24:45+0000"},
                        {"type", "release"},
                        {"mainClass", fabric ? "net.fabricmc.loader.impl.launch.knot.KnotClient"
                                             : "org.quiltmc.loader.impl.launch.knot.KnotClient"},
                        {"arguments", {{"game", Json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
                        {"libraries", Json::array({lib})}};
        // Each loader version gets a profile at <base>/versions/loader/<game>/<v>/profile/json
        // that inherits from game. The list at <base>/versions/loader/<game> is served after the
        // loop and replaces any earlier list for that game.
        server_.serve(base + "/versions/loader/" + game + "/" + v + "/profile/json", profile.dump(), "application/json");
    }
    server_.serve(base + "/versions/loader/" + game, list.dump(), "application/json");
}

void FakeGameServices::add_fabric_loaders(const std::string& game, const std::vector<std::string>& loaders) {
    // Fabric metadata lives under /v2, quilt under /v3.
    serve_meta_list("/v2", game, loaders, true);
}

void FakeGameServices::add_quilt_loaders(const std::string& game, const std::vector<std::string>& loaders) {
    serve_meta_list("/v3", game, loaders, false);
}

namespace {
std::string maven_base(const std::string& loader) {
    // Only "forge" gets the first path; any other loader name gets the second.
    return loader == "forge" ? "/net/minecraftforge/forge" : "/releases/net/neoforged/neoforge";
}
} // namespace

void FakeGameServices::set_maven_versions(const std::string& loader, const std::vector<std::string>& versions) {
    // A minimal maven-metadata.xml listing the versions in the order given.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <versioning>\n    <versions>\n";
    for (const auto& v : versions) xml += "      <version>" + v + "</version>\n";
    xml += "    </versions>\n  </versioning>\n</metadata>\n";
    server_.serve(maven_base(loader) + "/maven-metadata.xml", xml, "text/xml");
}

std::string FakeGameServices::installer_url_path(const std::string& loader, const std::string& v) const {
    // The form is <maven base>/<v>/<loader>-<v>-installer.jar.
    return maven_base(loader) + "/" + v + "/" + loader + "-" + v + "-installer.jar";
}

std::string FakeGameServices::installer_library_path(const std::string& version_id) {
    return "com/example/loader/" + version_id + "/loader-" + version_id + ".jar";
}

std::string FakeGameServices::installer_jar(const std::string& game, const FakeInstallerSpec& spec) {
    // These properties are read by the installer program. stderr_text is written as it is, and the
    // program prints it only when it is not empty.
    std::string props = "lines=" + std::to_string(spec.output_lines) + "\nexit=" + std::to_string(spec.exit_code) +
                        "\nsleepMs=" + std::to_string(spec.sleep_ms) + "\nstderr=" + spec.stderr_text + "\n";
    ZipEntries entries = {jar_manifest("FakeInstaller"), {"FakeInstaller.class", installer_class()},
                          {"fake-installer.properties", props}};
    // version.json holds the spec's text if given, else an object with just the id.
    if (spec.with_version_json)
        entries.push_back({"version.json", spec.version_json ? *spec.version_json : Json{{"id", spec.version_id}}.dump()});
    if (spec.install_profile_json) entries.push_back({"install_profile.json", *spec.install_profile_json});
    if (spec.write_description) {
        // What a real installer writes: its description (a library it made
        // itself, with no address) and that library.
        std::string rel = installer_library_path(spec.version_id);
        // The url and sha1 are empty and the size is 0.
        Json lib = {{"downloads", {{"artifact", {{"path", rel}, {"url", ""}, {"sha1", ""}, {"size", 0}}}}},
                    {"name", "com.example:loader:" + spec.version_id}};
        Json desc = {{"id", spec.version_id}, {"inheritsFrom", game}, {"type", "release"},
                     {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                     {"arguments", {{"game", {"--launchTarget", "forgeclient"}}, {"jvm", {"-Dfake.loader=true"}}}},
                     {"libraries", Json::array({lib})}};
        // The installer program copies payload/ entries into the meta folder, where they become
        // versions/<id>/<id>.json and libraries/<rel>.
        entries.push_back({"payload/versions/" + spec.version_id + "/" + spec.version_id + ".json", desc.dump(2)});
        entries.push_back({"payload/libraries/" + rel, "loader library " + spec.version_id});
    }
    return zip_bytes(entries);
}

std::string FakeGameServices::add_installer(const std::string& loader, const std::string& v, const std::string& game,
                                            const FakeInstallerSpec& spec) {
    // Serves the jar and, beside it, a .sha1 file holding its hash as text.
    std::string jar = installer_jar(game, spec);
    std::string path = installer_url_path(loader, v);
    server_.serve(path, jar);
    server_.serve(path + ".sha1", sha1_of(jar), "text/plain");
    return jar;
}

} // namespace pbtest
