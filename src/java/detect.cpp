// Looking for installed Java executables and testing the player's choice.
#include <algorithm>
#include <future>
#include <set>

#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "java/detect.hpp"
#include "java/runtime.hpp"
#include "platform/os_constants.hpp"
#include "platform/user_dirs.hpp"
#include "platform/windows_rules.hpp"

namespace pb::java {
namespace {

// Each entry E of root gives E/bin/java when that file exists.
void add_entries(const stdfs::path& root, const std::string& source, std::vector<Candidate>& out) {
    auto listed = fs::list_dir(root);
    if (!listed) return;
    std::vector<std::string> names;
    for (auto& e : *listed) names.push_back(std::move(e.name));
    std::sort(names.begin(), names.end()); // listing order is not stable on Linux
    for (const auto& name : names) {
        auto exe = java_exe_in(root / fs::path_from_utf8(name));
        if (fs::exists(exe)) out.push_back({exe, source});
    }
}

// The usual installation folders of Windows: the vendors' folders under
// both program-files folders, then the user's own.
std::vector<stdfs::path> windows_roots() {
    static constexpr const char* kVendors[] = {"Java",    "Eclipse Adoptium", "Microsoft", "Zulu",
                                               "BellSoft", "Amazon Corretto", "Semeru"};
    std::vector<stdfs::path> roots;
    for (const char* base : {"C:\\Program Files", "C:\\Program Files (x86)"})
        for (const char* vendor : kVendors) roots.push_back(stdfs::path(base) / vendor);
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData))
        roots.push_back(*local / "Programs" / "Eclipse Adoptium");
    if (auto profile = platform::known_folder(platform::KnownFolder::Profile)) roots.push_back(*profile / ".jdks");
    return roots;
}

std::vector<stdfs::path> linux_roots() {
    std::vector<stdfs::path> roots = {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java", "/opt/jdk"};
    if (auto home = platform::env_var("HOME"); home && !home->empty()) {
        roots.push_back(fs::path_from_utf8(*home) / ".jdks");
        roots.push_back(fs::path_from_utf8(*home) / ".sdkman" / "candidates" / "java");
    }
    return roots;
}

std::vector<stdfs::path> system_roots() {
    return platform::host_os().os_name == platform::windows_os().os_name ? windows_roots() : linux_roots();
}

// One installation reached by several spellings has one key: its canonical
// path (or the path itself when it cannot be resolved), compared as the file
// system compares names (on Windows regardless of case).
std::string key_of(const stdfs::path& p) {
    auto c = fs::canonical(p);
    return fs::name_key(fs::path_to_utf8(c ? *c : fs::system_form(p)));
}

} // namespace

Json to_json(const JavaInstall& j) {
    return Json{{"path", j.path}, {"version", j.version}, {"major", j.major}, {"source", j.source}};
}

std::vector<Candidate> java_candidates() {
    std::vector<Candidate> out;
    // An empty JAVA_HOME names no folder; joined as is it would run bin/java
    // from whatever the working directory happens to be.
    if (auto jh = platform::env_var("JAVA_HOME"); jh && !jh->empty())
        out.push_back({java_exe_in(fs::path_from_utf8(*jh)), "JAVA_HOME"});
    if (auto path = platform::env_var("PATH")) {
        // The executable's own name: "java", or "java.exe" on Windows.
        const auto exe = stdfs::path(std::string(platform::host_os().java_exe)).filename();
        for (const auto& dir : platform::split_search_path(*path)) {
            auto java = fs::path_from_utf8(dir) / exe;
            if (fs::exists(java)) out.push_back({java, "PATH"});
        }
    }
    for (const auto& root : system_roots()) add_entries(root, "System", out);
    add_entries(runtimes_dir(), "Pebblehorn runtime", out);
    return out;
}

std::vector<JavaInstall> detect_java(const std::vector<Candidate>& candidates) {
    std::set<std::string> seen;
    std::vector<const Candidate*> unique;
    for (const auto& c : candidates)
        if (seen.insert(key_of(c.path)).second) unique.push_back(&c);
    std::vector<std::future<std::optional<ProbedVersion>>> probes;
    for (const auto* c : unique) probes.push_back(rt::spawn_blocking([p = c->path] { return probe_java(p); }));
    std::vector<JavaInstall> found;
    for (size_t i = 0; i < unique.size(); ++i) {
        auto v = probes[i].get();
        if (v) found.push_back({fs::path_to_utf8(unique[i]->path), v->version, v->major, unique[i]->source});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.major > b.major; });
    return found;
}

Result<JavaInstall> test_java(const std::string& path) {
    auto v = probe_java(fs::path_from_utf8(path));
    if (!v) return Error("That file is not a working Java executable");
    return JavaInstall{path, v->version, v->major, "Custom"};
}

} // namespace pb::java
