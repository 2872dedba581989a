// Looking for installed Java executables and testing the player's choice.
#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>

#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "java/detect.hpp"
#include "java/runtime.hpp"

namespace pb::java {
namespace {

// Each entry E of root gives E/bin/java when that file exists.
void add_entries(const stdfs::path& root, const std::string& source, std::vector<Candidate>& out) {
    std::error_code ec;
    stdfs::directory_iterator it(root, ec), end;
    if (ec) return;
    std::vector<stdfs::path> entries;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end()); // listing order is not stable on Linux
    for (const auto& e : entries) {
        auto exe = java_exe_in(e);
        if (fs::exists(exe)) out.push_back({exe, source});
    }
}

std::vector<stdfs::path> system_roots() {
    std::vector<stdfs::path> roots = {"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java", "/opt/jdk"};
    if (const char* home = std::getenv("HOME"); home && *home) {
        roots.push_back(stdfs::path(home) / ".jdks");
        roots.push_back(stdfs::path(home) / ".sdkman" / "candidates" / "java");
    }
    return roots;
}

std::string key_of(const stdfs::path& p) {
    std::error_code ec;
    auto c = stdfs::canonical(p, ec);
    return ec ? p.string() : c.string();
}

} // namespace

Json to_json(const JavaInstall& j) {
    return Json{{"path", j.path}, {"version", j.version}, {"major", j.major}, {"source", j.source}};
}

std::vector<Candidate> java_candidates() {
    std::vector<Candidate> out;
    // An empty JAVA_HOME names no folder; joined as is it would run bin/java
    // from whatever the working directory happens to be.
    if (const char* jh = std::getenv("JAVA_HOME"); jh && *jh) out.push_back({java_exe_in(jh), "JAVA_HOME"});
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            auto k = rest.find(':');
            std::string_view dir = rest.substr(0, k);
            if (!dir.empty() && fs::exists(stdfs::path(dir) / "java")) out.push_back({stdfs::path(dir) / "java", "PATH"});
            if (k == std::string_view::npos) break;
            rest.remove_prefix(k + 1);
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
        if (v) found.push_back({unique[i]->path.string(), v->version, v->major, unique[i]->source});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.major > b.major; });
    return found;
}

Result<JavaInstall> test_java(const std::string& path) {
    auto v = probe_java(path);
    if (!v) return Error("That file is not a working Java executable");
    return JavaInstall{path, v->version, v->major, "Custom"};
}

} // namespace pb::java
